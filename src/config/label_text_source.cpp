/*
 * Turns the XML text of a layout document into a map from element names to texts, from which
 * labels are then looked up. A file is read whole and passed on as text; the old labels are
 * dropped before parsing, so a failed load leaves the map empty.
 */
#include "config/label_text_source.h"

#include <tinyxml2.h>

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace {

void CollectNamedElements(const tinyxml2::XMLElement* element,
                          std::map<std::wstring, std::wstring>* labels) {
  for (; element; element = element->NextSiblingElement()) {
    if (const char* name = element->Attribute("name")) {
      const char* text = element->Attribute("text");
      // emplace leaves an existing entry alone, and a parent is visited before its children, so
      // the first element in document order wins.
      labels->emplace(platform::FromUtf8(name), platform::FromUtf8(text ? text : ""));
    }
    CollectNamedElements(element->FirstChildElement(), labels);
  }
}

}  // namespace

bool LayoutXmlLabels::loadText(const std::string& xml) {
  labels_.clear();
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  CollectNamedElements(document.FirstChildElement(), &labels_);
  return true;
}

bool LayoutXmlLabels::loadFile(const std::wstring& path) {
  std::ifstream in(platform::ToAnsi(path), std::ios::binary);
  if (!in) {
    labels_.clear();
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return loadText(content.str());
}

std::optional<std::wstring> LayoutXmlLabels::labelText(const std::wstring& name) const {
  const auto found = labels_.find(name);
  if (found == labels_.end()) return std::nullopt;
  return found->second;
}
