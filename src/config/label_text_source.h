// "The text of the named label" of a layout: all the product configuration needs of the window's
// layout. The installer's window answers from its layout tree; LayoutXmlLabels answers from a
// layout file read directly.
#pragma once

#include <map>
#include <optional>
#include <string>

class ILabelTextSource {
 public:
  virtual ~ILabelTextSource() = default;
  // The text attribute of the label called name; nullopt when the layout has no such label.
  virtual std::optional<std::wstring> labelText(const std::wstring& name) const = 0;
};

// Every element of a layout document that has a name attribute, with its text attribute (empty
// when it has none). The first element of a name wins, as a lookup through the tree would find.
class LayoutXmlLabels : public ILabelTextSource {
 public:
  // false (and no labels) when the text is not a well-formed XML document.
  bool loadText(const std::string& xml);
  // false when the file cannot be read or is not well-formed XML.
  bool loadFile(const std::wstring& path);

  std::optional<std::wstring> labelText(const std::wstring& name) const override;

 private:
  std::map<std::wstring, std::wstring> labels_;
};
