// Parsing of layout attribute values (internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uikit/types.h"

namespace uikit::detail {

bool ParseBool(std::string_view text);
std::optional<int> ParseInt(std::string_view text);
// Sets target when value is a colour; leaves it otherwise.
void SetColor(Color& target, std::string_view value);
// "cx,cy"
std::optional<Size> ParseSize(std::string_view text);
// name="value" name2='value2' ... as <Default value=".."> and style attributes hold them.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text);

// An image description: "file" alone, or file='..' source='l,t,r,b' dest='l,t,r,b'
// corner='l,t,r,b' fade='0..255' mirror='true'.
struct ImageSpec {
  std::string file;
  std::optional<Edges> source;  // as a rectangle l,t,r,b
  std::optional<Edges> dest;    // relative to the control
  Edges corner;
  int fade = 255;
  bool mirror = false;  // the picture shows a direction: flipped in right-to-left windows
};
ImageSpec ParseImageSpec(std::string_view text);

}  // namespace uikit::detail
