// skinview: renders a layout of a skin to a PNG picture, in one of the interface languages and
// with chosen control states, without running the installer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uikit/paint_manager.h"

namespace {

// The languages written right to left: their windows are mirrored.
constexpr const char* kRightToLeftLanguages[] = {"arabic"};

// Language files by combo position, as the main window offers them.
constexpr const char* kLanguages[] = {
    "english",   "japanese",   "chinese", "spanish",  "german",      "french",
    "russian",   "portuguese", "arabic",  "italiano", "chinesetrad", "korean",
    "nederland", "indonesian", "turkish", "hindi",    "thai"};

void PrintUsage() {
  std::fprintf(
      stderr,
      "usage: skinview --skin <zip file or folder> --layout <file> --out <picture.png>\n"
      "                [--language <name or 0-16>] [--size <width>x<height>] [--scale <1-4>]\n"
      "                [--select <tab layout>=<page>]... [--hide <control>]...\n"
      "                [--show <control>]... [--progress <control>=<value>]...\n"
      "                [--set <control>=<text>]... [--copy-text <control>=<control>]...\n"
      "                [--check <option or check box>=0|1]... [--combo <combo>=<item>]...\n"
      "                [--disable <control>]... [--open <combo>]\n"
      "\n"
      "Languages apply \"language/language_<name>.xml\": every text of its pages\n"
      "\"install_page\" and \"message_page\" goes to the control of the same name; a\n"
      "language written right to left (arabic) mirrors the layout.\n"
      "--scale draws at that many pixels per layout unit (a HiDPI screen).\n");
}

// Splits at the first equals sign, so the value may hold more of them: "title=a=b" gives "title"
// and "a=b". The value may be empty, so "title=" can clear a text, but an empty name is refused.
// On failure name and value are left as they were.
bool SplitAssignment(const std::string& argument, std::string& name, std::string& value) {
  auto equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  name = argument.substr(0, equals);
  value = argument.substr(equals + 1);
  return true;
}

// Turns a position into a name and lets the rest through: "8" becomes "arabic", while "17" is past
// the last entry and stays "17". An unknown name is therefore not caught here but when its
// language file fails to load.
std::string LanguageName(const std::string& language) {
  if (!language.empty() && language.find_first_not_of("0123456789") == std::string::npos) {
    int index = std::stoi(language);
    if (index >= 0 && index < static_cast<int>(std::size(kLanguages))) return kLanguages[index];
  }
  return language;
}

// Applies the pages of a language file to the window's controls, last key first.
bool ApplyLanguage(uikit::PaintManager& window, const std::string& file, std::string* error) {
  // The language file is itself loaded as a layout from the same skin, into a second manager that
  // is never rendered and serves only as a list of names and texts. A page it lacks, or an entry
  // with no control of that name in the window, is skipped; only a failed load is an error.
  uikit::PaintManager language;
  if (!language.LoadLayout(window.GetSkin(), file, error)) return false;
  for (const char* page : {"install_page", "message_page"}) {
    auto* container = language.Find<uikit::Container>(page);
    if (!container) continue;
    // When a page holds the same name twice, going backwards means the earlier entry is applied
    // last and its text stays. Between the pages it is the other way round: message_page comes
    // second and overrides install_page.
    for (int i = container->GetCount() - 1; i >= 0; --i) {
      uikit::Control* entry = container->GetItemAt(i);
      if (uikit::Control* target = window.FindControl(entry->GetName())) {
        target->SetText(entry->GetText());
      }
    }
  }
  return true;
}

// Reports a missing control itself, so callers just test for null. The kind is wording for the
// message; the lookup goes by T and the name.
template <class T>
T* Require(uikit::PaintManager& window, const std::string& name, const char* kind) {
  auto* control = window.Find<T>(name);
  if (!control) std::fprintf(stderr, "skinview: no %s named '%s'\n", kind, name.c_str());
  return control;
}

}  // namespace

// Works in a fixed order whatever the order of the options: load the layout, set the size, apply
// the language, run the actions, render. Exit code 2 stands for a bad command line and 1 for a
// failure while loading, applying or writing.
int main(int argc, char** argv) {
  std::string skinPath, layout, out, language;
  uikit::Size size;
  double scale = 1;
  // Option and raw value pairs in command-line order. They wait here because the controls exist
  // only after the layout is loaded, and running them after the language lets --set replace a
  // translated text. Of two actions on the same control the later one wins, as with --hide
  // followed by --show.
  std::vector<std::pair<std::string, std::string>> actions;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      PrintUsage();
      return 0;
    }
    // Apart from help, each option takes exactly one value, so this test comes before the option's
    // name is looked at; an unknown option in last place is also told that it needs a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "skinview: %s needs a value\n", option.c_str());
      PrintUsage();
      return 2;
    }
    std::string value = argv[++i];
    if (option == "--skin") {
      skinPath = value;
    } else if (option == "--layout") {
      layout = value;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--language") {
      language = value;
    } else if (option == "--size") {
      // Both numbers must be read: "800x" yields one conversion and is refused. Zero and negative
      // sizes are refused too, which the later test for a given size relies on.
      if (std::sscanf(value.c_str(), "%dx%d", &size.cx, &size.cy) != 2 || size.cx <= 0 ||
          size.cy <= 0) {
        std::fprintf(stderr, "skinview: --size wants <width>x<height>, not '%s'\n", value.c_str());
        return 2;
      }
    } else if (option == "--scale") {
      char* end = nullptr;
      scale = std::strtod(value.c_str(), &end);
      // The check on end refuses trailing text such as "2x". Writing the range as a negated
      // condition also refuses "nan", for which both comparisons are false, and an empty value,
      // which strtod turns into 0.
      if (*end != '\0' || !(scale >= 1 && scale <= 4)) {
        std::fprintf(stderr, "skinview: --scale wants a number from 1 to 4, not '%s'\n",
                     value.c_str());
        return 2;
      }
    } else if (option == "--select" || option == "--hide" || option == "--show" ||
               option == "--progress" || option == "--set" || option == "--copy-text" ||
               option == "--check" || option == "--combo" || option == "--disable" ||
               option == "--open") {
      actions.emplace_back(option, value);
    } else {
      std::fprintf(stderr, "skinview: unknown option %s\n", option.c_str());
      PrintUsage();
      return 2;
    }
  }
  if (skinPath.empty() || layout.empty() || out.empty()) {
    PrintUsage();
    return 2;
  }

  std::string error;
  auto skin = uikit::OpenSkinPath(skinPath, &error);
  if (!skin) {
    std::fprintf(stderr, "skinview: %s\n", error.c_str());
    return 1;
  }
  uikit::PaintManager window;
  window.SetScale(scale);
  if (!window.LoadLayout(skin, layout, &error)) {
    std::fprintf(stderr, "skinview: %s\n", error.c_str());
    return 1;
  }
  // A positive width means that --size was given, since parsing accepts no other; without it no
  // client size is set here.
  if (size.cx > 0) window.SetClientSize(size);
  if (!language.empty()) {
    // The resolved name serves both the file name and the right-to-left test, so "8" and "arabic"
    // mirror the window alike.
    const std::string name = LanguageName(language);
    if (!ApplyLanguage(window, "language/language_" + name + ".xml", &error)) {
      std::fprintf(stderr, "skinview: %s\n", error.c_str());
      return 1;
    }
    window.SetRightToLeft(std::find(std::begin(kRightToLeftLanguages),
                                    std::end(kRightToLeftLanguages),
                                    name) != std::end(kRightToLeftLanguages));
  }

  for (const auto& [action, argument] : actions) {
    // The name starts as the whole argument, which is what --hide, --show, --disable and --open
    // need; for the others SplitAssignment overwrites it with the part before the equals sign.
    std::string name = argument, value;
    bool assignment = action == "--select" || action == "--progress" || action == "--set" ||
                      action == "--copy-text" || action == "--check" || action == "--combo";
    if (assignment && !SplitAssignment(argument, name, value)) {
      std::fprintf(stderr, "skinview: %s wants <control>=<value>, not '%s'\n", action.c_str(),
                   argument.c_str());
      return 2;
    }
    bool ok = true;
    if (action == "--select") {
      auto* tab = Require<uikit::TabLayout>(window, name, "tab layout");
      // The action fails if the tab layout is missing or SelectItem returns false. atoi gives 0
      // for text that is not a number, so such a value asks for item 0.
      ok = tab && tab->SelectItem(std::atoi(value.c_str()));
    } else if (action == "--hide" || action == "--show") {
      auto* control = Require<uikit::Control>(window, name, "control");
      // The assignment inside the condition is intended: it records for the check below whether
      // the control was found and guards the pointer. The branches below do the same.
      if ((ok = control)) control->SetVisible(action == "--show");
    } else if (action == "--disable") {
      auto* control = Require<uikit::Control>(window, name, "control");
      if ((ok = control)) control->SetEnabled(false);
    } else if (action == "--progress") {
      auto* progress = Require<uikit::Progress>(window, name, "progress");
      if ((ok = progress)) progress->SetValue(std::atoi(value.c_str()));
    } else if (action == "--set") {
      auto* control = Require<uikit::Control>(window, name, "control");
      if ((ok = control)) control->SetText(value);
    } else if (action == "--copy-text") {
      // Both controls are looked up before either is tested, so two wrong names are both reported
      // in one run. The text is copied as it stands at this point; a later --set on the source
      // does not reach the target.
      auto* target = Require<uikit::Control>(window, name, "control");
      auto* source = Require<uikit::Control>(window, value, "control");
      if ((ok = target && source)) target->SetText(source->GetText());
    } else if (action == "--check") {
      auto* option = Require<uikit::Option>(window, name, "option or check box");
      // Only "1" and "true" select; other values, an empty one included, clear the option.
      if ((ok = option)) option->Selected(value == "1" || value == "true", false);
    } else if (action == "--combo") {
      auto* combo = Require<uikit::Combo>(window, name, "combo");
      ok = combo && combo->SelectItem(std::atoi(value.c_str()));
    } else if (action == "--open") {
      auto* combo = Require<uikit::Combo>(window, name, "combo");
      if ((ok = combo)) {
        // This picture is dropped; the one that gets saved is rendered after the last action.
        window.RenderToImage();  // lay out first so the list knows where the combo is
        combo->SetDropDownOpen(true);
      }
    }
    // The first action that fails ends the run before a picture is written. For a missing control
    // this line follows the one from Require; for a refused item it is the only message.
    if (!ok) {
      std::fprintf(stderr, "skinview: cannot apply %s %s\n", action.c_str(), argument.c_str());
      return 1;
    }
  }

  auto picture = window.RenderToImage();
  if (!picture || !picture->SavePng(out)) {
    std::fprintf(stderr, "skinview: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
