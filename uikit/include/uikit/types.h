// Geometry, colours and text conversions shared by the toolkit's public headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uikit {

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  Rect intersect(const Rect& other) const;
  bool operator==(const Rect&) const = default;
};

// Four edge widths: padding, insets, nine-slice corners.
struct Edges {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Edges&) const = default;
};

// 0xAARRGGBB.
using Color = std::uint32_t;

// Accepts "#RRGGBB", "#AARRGGBB", "0xAARRGGBB" and "0xRRGGBB" (six digits are opaque).
std::optional<Color> ParseColor(std::string_view text);
// "l,t,r,b" with integers; missing trailing numbers are 0; nullopt when not numeric.
std::optional<Edges> ParseEdges(std::string_view text);

// Toolkit texts are UTF-8; windows code keeps interface texts as wide strings.
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(std::string_view text);

}  // namespace uikit
