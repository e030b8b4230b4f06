// Inline markup of texts and their rendering with Pango.
//
//   {f n}...{/f}  font n of the layout      {c #rrggbb}...{/c}  colour
//   {a}...{/a}    link ({a target} names a target)   {u}...{/u}  underline
//   {b}...{/b}    bold   {i}...{/i} italic   {n}  line break   {p}  paragraph break
//
// A closing tag without its opening one is ignored; an unknown or malformed tag is shown as
// text; spans still open at the end close there.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/types.h"

typedef struct _cairo cairo_t;

namespace uikit {

struct FontSpec {
  std::string family = "Microsoft YaHei";
  int size = 12;  // pixels
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

struct MarkupSpan {
  enum class Kind { Font, Color, Link, Underline, Bold, Italic };
  Kind kind;
  std::size_t begin;  // byte offsets into ParsedMarkup::text
  std::size_t end;
  int font = 0;
  Color color = 0;
  std::string target;  // links only
};

struct ParsedMarkup {
  std::string text;
  std::vector<MarkupSpan> spans;
};

ParsedMarkup ParseMarkup(std::string_view markup);
// The link spans of a parsed text, in reading order (a link's index is its place here).
std::vector<MarkupSpan> Links(const ParsedMarkup& parsed);

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct TextStyle {
  FontSpec font;
  Color color = 0xFF000000;
  Color linkColor = 0xFF0A66C2;
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool wrap = false;
  bool ellipsis = false;
  bool markup = false;
  // Paragraphs run right to left whatever their script (a right-to-left window); otherwise a
  // wrapped paragraph follows its script's direction and a single line runs left to right.
  bool rightToLeft = false;
  const std::map<int, FontSpec>* fonts = nullptr;  // for {f n}
};

// Draws text inside rect (clipped to it).
void DrawText(cairo_t* cr, const Rect& rect, std::string_view text, const TextStyle& style);
// Size the text takes when laid out in a box of the given width (unbounded when width <= 0).
Size MeasureText(std::string_view text, const TextStyle& style, int width);

// Byte offset of the character boundary nearest to x (pixels from the text's start) in the text
// laid out as one line of plain text with the style's font.
std::size_t TextIndexAt(std::string_view text, const TextStyle& style, int x);

struct LinkHit {
  int index = -1;  // position of the link among the text's links; -1 when none was hit
  std::string target;
  std::string text;
};
// Which link of the text drawn in rect lies under the point.
LinkHit HitTestLink(const Rect& rect, std::string_view text, const TextStyle& style, Point point);

}  // namespace uikit
