/*
 * Builds a control tree from XML by recursive descent. Read starts ReadDocument, which hands
 * elements to ReadChild; that builds controls through ReadControl, or goes back to ReadDocument
 * for an Include. Fonts, defaults and window attributes collect in the reader across all included
 * documents, and defaults reach just the controls read after them, so document order matters. A
 * failure is stored in error_ and passed up as false or null until Read hands it to the caller.
 */
#include "layout_reader.h"

#include <tinyxml2.h>

#include <algorithm>

#include "attributes.h"

namespace uikit {
namespace {

// The first document has depth 0, so sixteen levels of includes below it are accepted and the
// seventeenth fails.
constexpr int kMaxIncludeDepth = 16;
// Includes can fan out (a count, includes of includes); a hostile skin would multiply them into
// millions. One read takes at most this many documents and controls.
constexpr int kMaxDocumentsPerRead = 256;
// The items of a Combo count as controls too, since they also pass through ReadControl.
constexpr int kMaxControlsPerRead = 10000;

// Matches the element name exactly, including case, and returns null for an unknown one.
// ReadDocument also uses it as a test of a root element's name and throws the control away.
std::unique_ptr<Control> CreateControl(std::string_view className) {
  if (className == "Control") return std::make_unique<Control>();
  if (className == "Container") return std::make_unique<Container>();
  if (className == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (className == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (className == "TabLayout") return std::make_unique<TabLayout>();
  if (className == "Label") return std::make_unique<Label>();
  if (className == "Text") return std::make_unique<Text>();
  if (className == "Button") return std::make_unique<Button>();
  if (className == "Option") return std::make_unique<Option>();
  if (className == "CheckBox") return std::make_unique<CheckBox>();
  if (className == "Combo") return std::make_unique<Combo>();
  if (className == "ListLabelElement") return std::make_unique<ListLabelElement>();
  if (className == "Edit") return std::make_unique<Edit>();
  if (className == "RichEdit") return std::make_unique<RichEdit>();
  if (className == "Progress") return std::make_unique<Progress>();
  return nullptr;
}

// A missing attribute reads as an empty string, because a std::string must not be built from a
// null pointer. Callers therefore treat missing and empty alike.
std::string Attribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

}  // namespace

LayoutReader::LayoutReader(PaintManager& manager, std::shared_ptr<SkinSource> skin,
                           std::string skinFolder)
    : manager_(manager), skin_(std::move(skin)), skinFolder_(NormalizeSkinPath(skinFolder)) {
  // The slash lets ReadDocument append a file name directly. An empty folder stays empty, which
  // switches off the second lookup there.
  if (!skinFolder_.empty() && !skinFolder_.ends_with('/')) skinFolder_ += '/';
}

// The counters and rootWindowSeen_ are not reset here, so a second Read on the same reader would
// carry on from their current values.
std::unique_ptr<Control> LayoutReader::Read(std::string_view file, std::string* error) {
  std::vector<std::unique_ptr<Control>> controls;
  bool ok = ReadDocument(file, 0, controls);
  if (ok && controls.empty()) {
    ok = false;
    error_ = std::string(file) + ": the layout holds no control";
  }
  if (!ok) {
    if (error) *error = error_;
    return nullptr;
  }
  // A single control becomes the root itself. Several are wrapped in a plain Container, which
  // gives them all the same area, one above the other.
  if (controls.size() == 1) return std::move(controls.front());
  auto root = std::make_unique<Container>();
  for (auto& control : controls) root->Add(std::move(control));
  return root;
}

// Returns false so that a caller can report and leave in one statement. With an element the text
// reads like "main.xml:12: Include without a source"; without one the line number is left out. Any
// earlier message is replaced.
bool LayoutReader::Fail(std::string_view file, const tinyxml2::XMLElement* element,
                        std::string message) {
  error_ = std::string(file);
  if (element) error_ += ":" + std::to_string(element->GetLineNum());
  error_ += ": " + message;
  return false;
}

bool LayoutReader::ReadDocument(std::string_view file, int depth,
                                std::vector<std::unique_ptr<Control>>& out) {
  if (depth > kMaxIncludeDepth) {
    return Fail(file, nullptr,
                "includes nested more than " + std::to_string(kMaxIncludeDepth) +
                    " deep (does a file include itself?)");
  }
  // Each reading counts, even of the same file. The first document takes one of the 256, so an
  // Include with count 256 in it fails on its last repetition.
  if (++documentsRead_ > kMaxDocumentsPerRead) {
    return Fail(
        file, nullptr,
        "the layout includes more than " + std::to_string(kMaxDocumentsPerRead) + " documents");
  }
  std::string readError;
  std::optional<std::string> content = skin_->Read(file, &readError);
  // The path is tried as written, then below the skin folder. An empty readError means that the
  // file was not found; a real read error skips the second attempt, so its cause is not hidden.
  if (!content && readError.empty() && !skinFolder_.empty())
    content = skin_->Read(skinFolder_ + NormalizeSkinPath(file), &readError);
  if (!content) {
    return Fail(file, nullptr, readError.empty() ? "not found in " + skin_->Describe() : readError);
  }

  tinyxml2::XMLDocument document;
  if (document.Parse(content->data(), content->size()) != tinyxml2::XML_SUCCESS) {
    error_ = std::string(file) + ":" + std::to_string(document.ErrorLineNum()) + ": " +
             document.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return Fail(file, nullptr, "no root element");
  std::string_view rootName = root->Name();
  if (rootName == "Window") return ReadWindowElement(root, file, depth, out);
  // A layout may have a control or an Include as its root, without a Window round it; the root is
  // then read like any child.
  if (rootName == "Include" || CreateControl(rootName)) return ReadChild(root, file, depth, out);
  // Any other root element (a language file's, say) just holds controls.
  for (const auto* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!ReadChild(child, file, depth, out)) return false;
  }
  return true;
}

bool LayoutReader::ReadWindowElement(const tinyxml2::XMLElement* window, std::string_view file,
                                     int depth, std::vector<std::unique_ptr<Control>>& out) {
  // Only the first document's Window describes the window; included ones add fonts, defaults
  // and controls.
  if (!rootWindowSeen_) {
    // Set before the children are read, so a Window in an included document already finds it true.
    rootWindowSeen_ = true;
    for (const auto* a = window->FirstAttribute(); a; a = a->Next()) {
      std::string_view name = a->Name();
      std::string_view value = a->Value();
      if (name == "size") {
        // An unreadable size keeps the previous value, as the colours below do, whereas caption,
        // roundcorner, mininfo and maxinfo fall back to an empty value.
        attributes.size = detail::ParseSize(value).value_or(attributes.size);
      } else if (name == "caption") {
        auto caption = ParseEdges(value).value_or(Edges{});
        attributes.caption = {caption.left, caption.top, caption.right, caption.bottom};
      } else if (name == "roundcorner") {
        attributes.roundCorner = detail::ParseSize(value).value_or(Size{});
      } else if (name == "bktrans") {
        attributes.transparent = detail::ParseBool(value);
      } else if (name == "mininfo") {
        attributes.minSize = detail::ParseSize(value).value_or(Size{});
      } else if (name == "maxinfo") {
        attributes.maxSize = detail::ParseSize(value).value_or(Size{});
      } else if (name == "defaultfontcolor") {
        attributes.defaultTextColor = ParseColor(value).value_or(attributes.defaultTextColor);
      } else if (name == "disabledfontcolor" || name == "disabledtextcolor") {
        attributes.disabledTextColor = ParseColor(value).value_or(attributes.disabledTextColor);
      } else if (name == "linkfontcolor") {
        attributes.linkColor = ParseColor(value).value_or(attributes.linkColor);
      } else if (name == "focuscolor") {
        attributes.focusColor = ParseColor(value).value_or(attributes.focusColor);
      }
    }
  }
  for (const auto* child = window->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    if (!ReadChild(child, file, depth, out)) return false;
  }
  return true;
}

// Appends whatever controls the element yields: one for a control, any number for an Include, none
// for a Font or Default. When it returns false, out may already hold some from an Include that
// failed partway.
bool LayoutReader::ReadChild(const tinyxml2::XMLElement* element, std::string_view file, int depth,
                             std::vector<std::unique_ptr<Control>>& out) {
  std::string_view name = element->Name();
  if (name == "Font") {
    FontSpec font;
    // A font without an id takes the number of fonts known so far, so after ids 0 and 1 it becomes
    // 2. A font with an id already in use replaces the earlier one.
    int id = element->IntAttribute("id", static_cast<int>(fonts.size()));
    std::string family = Attribute(element, "family");
    if (family.empty()) family = Attribute(element, "name");
    if (!family.empty()) font.family = family;
    font.size = element->IntAttribute("size", font.size);
    font.bold = detail::ParseBool(Attribute(element, "bold"));
    font.underline = detail::ParseBool(Attribute(element, "underline"));
    font.italic = detail::ParseBool(Attribute(element, "italic"));
    fonts[id] = font;
    if (detail::ParseBool(Attribute(element, "default"))) defaultFont = id;
    return true;
  }
  if (name == "Default") {
    std::string className = Attribute(element, "name");
    if (className.empty()) return Fail(file, element, "Default without a name");
    // A later Default for the same class replaces the whole attribute list; the two are not
    // merged.
    defaults[className] = Attribute(element, "value");
    return true;
  }
  if (name == "Include") {
    std::string source = Attribute(element, "source");
    if (source.empty()) source = Attribute(element, "file");
    if (source.empty()) return Fail(file, element, "Include without a source");
    // A count of 0 or less still includes the file once. Each repetition parses the document
    // again, because every copy needs controls of its own.
    int count = std::clamp(element->IntAttribute("count", 1), 1, 1000);
    for (int i = 0; i < count; ++i) {
      if (!ReadDocument(source, depth + 1, out)) {
        // Each level adds its line while the failure travels up, so the message lists the
        // innermost include first.
        error_ +=
            "\n  included from " + std::string(file) + ":" + std::to_string(element->GetLineNum());
        return false;
      }
    }
    return true;
  }
  if (name == "Window") return Fail(file, element, "a Window inside a layout");
  auto control = ReadControl(element, file, depth);
  if (!control) return false;
  out.push_back(std::move(control));
  return true;
}

// Creates the control, applies its attributes and then reads its children. A null return means
// that error_ is already set; what was built so far is freed with the local pointers.
std::unique_ptr<Control> LayoutReader::ReadControl(const tinyxml2::XMLElement* element,
                                                   std::string_view file, int depth) {
  std::string_view className = element->Name();
  std::unique_ptr<Control> control = CreateControl(className);
  if (!control) {
    Fail(file, element, "unknown control class '" + std::string(className) + "'");
    return nullptr;
  }
  if (++controlsRead_ > kMaxControlsPerRead) {
    Fail(file, element,
         "the layout holds more than " + std::to_string(kMaxControlsPerRead) + " controls");
    return nullptr;
  }
  // Set before the attributes, so that SetAttribute already runs with the manager in place.
  control->manager_ = &manager_;
  // Defaults go first so that the element's own attributes override them: a default height of 30
  // gives way to height="40" on the element. The lookup uses the exact element name, so a Default
  // for Label does not affect a Text. Results of SetAttribute are ignored, so an unknown attribute
  // does not stop the reading.
  if (auto it = defaults.find(className); it != defaults.end()) {
    for (auto& [name, value] : detail::ParseAttributeList(it->second)) {
      control->SetAttribute(name, value);
    }
  }
  for (const auto* a = element->FirstAttribute(); a; a = a->Next()) {
    control->SetAttribute(a->Name(), a->Value());
  }

  auto* container = dynamic_cast<Container*>(control.get());
  auto* combo = dynamic_cast<Combo*>(control.get());
  for (const auto* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    // Combo items go through ReadControl directly, so an Include, Font or Default inside a Combo
    // is rejected.
    if (combo) {
      if (std::string_view(child->Name()) != "ListLabelElement") {
        Fail(file, child,
             "a Combo holds only ListLabelElement items, not " + std::string(child->Name()));
        return nullptr;
      }
      auto item = ReadControl(child, file, depth);
      if (!item) return nullptr;
      // The cast holds because the name check above makes CreateControl return a ListLabelElement.
      // Ownership moves from one smart pointer to the other.
      combo->Add(std::unique_ptr<ListLabelElement>(static_cast<ListLabelElement*>(item.release())));
      continue;
    }
    if (!container) {
      Fail(file, child,
           std::string(className) + " cannot hold child elements (" + child->Name() + ")");
      return nullptr;
    }
    // A list is needed because one child element can be an Include that brings several controls,
    // or a Font that brings none.
    std::vector<std::unique_ptr<Control>> children;
    if (!ReadChild(child, file, depth, children)) return nullptr;
    for (auto& c : children) container->Add(std::move(c));
  }
  return control;
}

}  // namespace uikit
