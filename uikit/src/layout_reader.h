// Builds a control tree from a layout document and the files it includes (internal).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/paint_manager.h"

namespace tinyxml2 {
class XMLElement;
}

namespace uikit {

class LayoutReader {
 public:
  LayoutReader(PaintManager& manager, std::shared_ptr<SkinSource> skin, std::string skinFolder);
  // The tree of the file, or nullptr with *error set ("file:line: cause").
  std::unique_ptr<Control> Read(std::string_view file, std::string* error);

  // What the root Window element and its Font and Default elements declared.
  WindowAttributes attributes;
  std::map<int, FontSpec> fonts;
  int defaultFont = 0;
  std::map<std::string, std::string, std::less<>> defaults;

 private:
  // Reads one document; its controls are appended to out.
  bool ReadDocument(std::string_view file, int depth, std::vector<std::unique_ptr<Control>>& out);
  bool ReadWindowElement(const tinyxml2::XMLElement* window, std::string_view file, int depth,
                         std::vector<std::unique_ptr<Control>>& out);
  // Reads a child element of a Window or container: a control, an Include, a Font or Default.
  bool ReadChild(const tinyxml2::XMLElement* element, std::string_view file, int depth,
                 std::vector<std::unique_ptr<Control>>& out);
  std::unique_ptr<Control> ReadControl(const tinyxml2::XMLElement* element, std::string_view file,
                                       int depth);
  bool Fail(std::string_view file, const tinyxml2::XMLElement* element, std::string message);

  PaintManager& manager_;
  std::shared_ptr<SkinSource> skin_;
  std::string skinFolder_;
  std::string error_;
  bool rootWindowSeen_ = false;
  int documentsRead_ = 0;
  int controlsRead_ = 0;
};

}  // namespace uikit
