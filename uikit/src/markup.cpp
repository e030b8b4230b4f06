/*
 * Turns brace-tagged text into plain text plus styled byte ranges, then lays it out with Pango for
 * drawing, measuring, caret lookup and link hits. ParseMarkup() hands what stands between two
 * braces to ParseTag(), which records the spans; Build() turns those spans into Pango attributes
 * and works out where the layout goes. DrawText(), MeasureText(), TextIndexAt() and HitTestLink()
 * all go through Build(), so they share one set of layout rules. No layout is kept between calls:
 * each call builds its own, on the caller's cairo context or on a scratch one.
 */
#include "uikit/markup.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "drawing.h"

namespace uikit {
namespace {

using Kind = MarkupSpan::Kind;

// Spans opened and not yet closed, by kind, so a closing tag finds its opening one at once
// however many others are open.
struct OpenSpans {
  std::vector<MarkupSpan> opened;                  // in opening order
  std::vector<bool> closed;                        // parallel to opened
  // The kind's enum value is the array index, so every Kind must stay below 6.
  std::array<std::vector<std::size_t>, 6> byKind;  // indexes into opened, innermost last
};

// Returns false when the braces hold no tag known here; ParseMarkup() then copies the '{' as text
// and goes on behind it. Every check that can fail comes before anything is added to out or open,
// so a rejected tag leaves both as they were.
bool ParseTag(std::string_view tag, ParsedMarkup& out, OpenSpans& open) {
  bool closing = tag.starts_with('/');
  if (closing) tag.remove_prefix(1);
  // "f 12" gives the name "f" and the argument "12". Without a space find() returns npos, so the
  // whole tag is the name and the argument stays empty.
  std::string_view name = tag.substr(0, tag.find(' '));
  std::string_view argument;
  if (name.size() < tag.size()) argument = tag.substr(name.size() + 1);
  while (argument.starts_with(' ')) argument.remove_prefix(1);
  while (argument.ends_with(' ')) argument.remove_suffix(1);

  Kind kind;
  if (name == "f") {
    kind = Kind::Font;
  } else if (name == "c") {
    kind = Kind::Color;
  } else if (name == "a") {
    kind = Kind::Link;
  } else if (name == "u") {
    kind = Kind::Underline;
  } else if (name == "b") {
    kind = Kind::Bold;
  } else if (name == "i") {
    kind = Kind::Italic;
  } else if ((name == "n" || name == "p") && !closing && argument.empty()) {
    // A line break has no extent, so it opens no span. {/n} and {n 5} fail the condition and stay
    // in the text as written.
    out.text += '\n';
    return true;
  } else {
    return false;
  }
  auto& stack = open.byKind[static_cast<std::size_t>(kind)];

  if (closing) {
    if (!argument.empty()) return false;
    // A closing tag with nothing of its kind open is swallowed without effect. Pairing is per
    // kind, so spans may overlap: {b}{i}x{/b}y{/i} makes x bold and xy italic.
    if (!stack.empty()) {
      std::size_t index = stack.back();
      stack.pop_back();
      // Keeps the sweep at the end of ParseMarkup() from closing this span a second time.
      open.closed[index] = true;
      MarkupSpan span = open.opened[index];
      span.end = out.text.size();
      // Empty spans are dropped, so {b}{/b} leaves no trace.
      if (span.end > span.begin) out.spans.push_back(std::move(span));
    }
    return true;
  }

  // Both ends start at the current length of the plain text, in bytes. The real end is filled in
  // when the span closes.
  MarkupSpan span{kind, out.text.size(), out.text.size(), 0, 0, {}};
  switch (kind) {
    case Kind::Font: {
      auto [end, ec] =
          std::from_chars(argument.data(), argument.data() + argument.size(), span.font);
      // The whole argument has to be a number: {f}, {f x} and {f 12x} are all rejected and stay
      // visible as text.
      if (ec != std::errc() || end != argument.data() + argument.size()) return false;
      break;
    }
    case Kind::Color: {
      // An unfilled or broken colour (alpha 0) keeps the surrounding colour but still pairs
      // with its {/c}.
      span.color = ParseColor(argument).value_or(0);
      break;
    }
    case Kind::Link:
      // An empty argument is accepted here, giving a link with an empty target.
      span.target = std::string(argument);
      break;
    default:
      // Underline, bold and italic take no argument, so {b x} stays text.
      if (!argument.empty()) return false;
  }
  // The size before the push is the index the new span is about to get.
  stack.push_back(open.opened.size());
  open.opened.push_back(std::move(span));
  open.closed.push_back(false);
  return true;
}

// The caller owns the result and releases it with pango_font_description_free().
PangoFontDescription* MakeFontDescription(const FontSpec& font) {
  PangoFontDescription* description = pango_font_description_new();
  // Pango takes a comma-separated list in order of preference, so the second family serves when
  // the first is not there.
  std::string families = font.family.empty() ? "Noto Sans" : font.family + ",Noto Sans";
  pango_font_description_set_family(description, families.c_str());
  // An absolute size is in device units, not points, so it does not depend on the font resolution.
  // Size 13 becomes 13 * 1024 = 13312 Pango units; zero and negative sizes count as 1.
  pango_font_description_set_absolute_size(description, std::max(1, font.size) * PANGO_SCALE);
  pango_font_description_set_weight(description,
                                    font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description,
                                   font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return description;
}

// Multiplying by 257 repeats the byte in both halves, so the full range is reached: 0xFF becomes
// 0xFFFF and 0x80 becomes 0x8080.
guint16 Channel16(Color color, int shift) {
  return static_cast<guint16>(((color >> shift) & 0xFF) * 257);
}

// Takes byte offsets with the end exclusive, as Pango does. The list owns the attribute
// afterwards, so callers must not free it. Attributes with the same start keep their order of
// insertion, which is why Build() inserts in separate passes.
void Insert(PangoAttrList* list, PangoAttribute* attribute, std::size_t begin, std::size_t end) {
  attribute->start_index = static_cast<guint>(begin);
  attribute->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attribute);
}

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// What Build() hands back. The links and Pango's byte indexes both refer to text, the plain text
// with the tags taken out, not to the string the caller passed in.
struct BuiltLayout {
  LayoutPtr layout;
  int x = 0;  // where the layout's origin goes
  int y = 0;
  std::vector<MarkupSpan> links;
  std::string text;
};

// Pango wants valid UTF-8 without NUL bytes; skins are not checked for either.
std::string ValidUtf8(std::string_view text) {
  std::string clean(text);
  // NULs go first because g_utf8_validate() rejects a NUL within the given length. One byte
  // replaces one byte, so offsets do not move.
  std::replace(clean.begin(), clean.end(), '\0', ' ');
  if (g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) return clean;
  // Each invalid byte becomes the three-byte replacement character, so the text can grow and its
  // offsets may no longer match the caller's.
  gchar* valid = g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size()));
  clean = valid;
  g_free(valid);
  return clean;
}

// Lays out the text and finds its origin within rect. The width comes separately from rect because
// measuring passes 0 or less for "no limit".
BuiltLayout Build(cairo_t* cr, const Rect& rect, std::string_view rawText, const TextStyle& style,
                  int width) {
  BuiltLayout built;
  std::string text = ValidUtf8(rawText);
  built.layout.reset(pango_cairo_create_layout(cr));
  PangoLayout* layout = built.layout.get();

  ParsedMarkup parsed;
  // Without markup, braces are ordinary characters and the span list stays empty.
  if (style.markup) {
    parsed = ParseMarkup(text);
  } else {
    parsed.text = std::string(text);
  }
  built.text = parsed.text;
  PangoFontDescription* description = MakeFontDescription(style.font);
  pango_layout_set_font_description(layout, description);
  // The layout took its own copy of the description, so ours can go at once.
  pango_font_description_free(description);
  pango_layout_set_text(layout, parsed.text.data(), static_cast<int>(parsed.text.size()));

  PangoAttrList* attributes = pango_attr_list_new();
  if (style.font.underline) {
    Insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, parsed.text.size());
  }
  // Spans are in closing order; insert fonts first so colours and styles inside them apply.
  for (const auto& span : parsed.spans) {
    if (span.kind != Kind::Font || !style.fonts) continue;
    auto it = style.fonts->find(span.font);
    // A font number missing from the map leaves the text in the surrounding font.
    if (it == style.fonts->end()) continue;
    PangoFontDescription* spanFont = MakeFontDescription(it->second);
    Insert(attributes, pango_attr_font_desc_new(spanFont), span.begin, span.end);
    pango_font_description_free(spanFont);
    if (it->second.underline) {
      Insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), span.begin, span.end);
    }
  }
  for (const auto& span : parsed.spans) {
    switch (span.kind) {
      case Kind::Link:
        Insert(
            attributes,
            pango_attr_foreground_new(Channel16(style.linkColor, 16), Channel16(style.linkColor, 8),
                                      Channel16(style.linkColor, 0)),
            span.begin, span.end);
        break;
      case Kind::Underline:
        Insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), span.begin, span.end);
        break;
      case Kind::Bold:
        Insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), span.begin, span.end);
        break;
      case Kind::Italic:
        Insert(attributes, pango_attr_style_new(PANGO_STYLE_ITALIC), span.begin, span.end);
        break;
      // Fonts went in with the loop above; colours follow in the loop below.
      default:
        break;
    }
  }
  // Colours last: a {c} inside a link colours the link as the text asks.
  for (const auto& span : parsed.spans) {
    // Alpha only decides whether the colour counts at all. The attribute takes just the three
    // colour channels, so 0x80FF0000 and 0xFFFF0000 give the same result.
    if (span.kind != Kind::Color || (span.color >> 24) == 0) continue;
    Insert(attributes,
           pango_attr_foreground_new(Channel16(span.color, 16), Channel16(span.color, 8),
                                     Channel16(span.color, 0)),
           span.begin, span.end);
  }
  built.links = Links(parsed);
  pango_layout_set_attributes(layout, attributes);
  // The layout holds its own reference, so this drops only ours.
  pango_attr_list_unref(attributes);

  // Wrapped paragraphs follow their script's direction; single lines keep the layout's alignment.
  // A right-to-left window sets every paragraph's direction and its alignment itself.
  if (style.rightToLeft) {
    // The context was created along with this layout, so other layouts are not affected. A layout
    // does not notice changes made to its context, hence the call that follows.
    pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_RTL);
    pango_layout_context_changed(layout);
  }
  pango_layout_set_auto_dir(layout, style.wrap && !style.rightToLeft);
  pango_layout_set_alignment(layout, style.align == HAlign::Center  ? PANGO_ALIGN_CENTER
                                     : style.align == HAlign::Right ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
  // Pango aligns text only within a set width. A layout that neither wraps nor ellipsizes stays
  // unbounded and is aligned by hand further down.
  bool boxed = width > 0 && (style.wrap || style.ellipsis);
  if (boxed) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    if (style.wrap) {
      // Breaks between words, and inside a word only when it is too long for a line.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }

  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  built.x = rect.left;
  if (!boxed && width > 0) {
    // An unbounded block is placed by hand; the clip cuts what does not fit.
    if (style.align == HAlign::Center) built.x += (width - logical.width) / 2;
    // Text 80 wide in a width of 200 moves right by 60 when centred and by 120 when right-aligned.
    // Text 260 wide moves by -30 when centred, so both sides are cut equally.
    if (style.align == HAlign::Right) built.x += width - logical.width;
    // The logical box need not start at the layout's origin, so its own offset is taken out.
    built.x -= logical.x;
  }
  built.y = rect.top;
  // A text 16 high in a rect of 40 moves down by 12; one that is taller than the rect gets a
  // negative offset and sticks out above.
  if (style.valign == VAlign::Center) built.y += (rect.height() - logical.height) / 2;
  if (style.valign == VAlign::Bottom) built.y += rect.height() - logical.height;
  return built;
}

// Supplies a cairo context where nothing is drawn; one pixel is enough because only the layout is
// computed. The surface must stay declared before cr, which is created from it.
struct ScratchContext {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~ScratchContext() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

}  // namespace

// "a{b}c{/b}{x}" gives the text "ac{x}" and one bold span from 1 to 2, since {x} is no known tag.
// Spans come out in closing order, so an inner one stands before the one around it.
ParsedMarkup ParseMarkup(std::string_view markup) {
  // One pass: a '{' looks ahead only to the next brace, so no character is looked at more than
  // twice whatever the text holds.
  ParsedMarkup out;
  OpenSpans open;
  std::size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == '{') {
      // Stops at either brace: in "{ {b}" the first '{' meets another '{', so it is text and the
      // {b} after it still works.
      std::size_t brace = markup.find_first_of("{}", i + 1);
      if (brace != std::string_view::npos && markup[brace] == '}' &&
          ParseTag(markup.substr(i + 1, brace - i - 1), out, open)) {
        i = brace + 1;
        continue;
      }
    }
    out.text += markup[i];
    ++i;
  }
  // Spans still open close at the end, in the order they opened.
  for (std::size_t k = 0; k < open.opened.size(); ++k) {
    if (open.closed[k]) continue;
    MarkupSpan& span = open.opened[k];
    span.end = out.text.size();
    if (span.end > span.begin) out.spans.push_back(std::move(span));
  }
  return out;
}

// Puts the links in order of their start, because closing order would list an inner link first.
// HitTestLink() reports positions in this order.
std::vector<MarkupSpan> Links(const ParsedMarkup& parsed) {
  std::vector<MarkupSpan> links;
  for (const MarkupSpan& span : parsed.spans) {
    if (span.kind == Kind::Link) links.push_back(span);
  }
  std::sort(links.begin(), links.end(),
            [](const MarkupSpan& a, const MarkupSpan& b) { return a.begin < b.begin; });
  return links;
}

void DrawText(cairo_t* cr, const Rect& rect, std::string_view text, const TextStyle& style) {
  if (text.empty() || rect.empty()) return;
  // Save and restore keep the clip and the source colour from leaking into the caller's later
  // drawing.
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr);
  BuiltLayout built = Build(cr, rect, text, style, rect.width());
  // This colour applies wherever no link or {c} attribute covers the text. The channels are
  // unpacked from 0xAARRGGBB to 0..1, so an alpha of 0x80 becomes about 0.5.
  cairo_set_source_rgba(cr, ((style.color >> 16) & 0xFF) / 255.0,
                        ((style.color >> 8) & 0xFF) / 255.0, (style.color & 0xFF) / 255.0,
                        (style.color >> 24) / 255.0);
  cairo_move_to(cr, built.x, built.y);
  pango_cairo_show_layout(cr, built.layout.get());
  cairo_restore(cr);
}

// A width of 0 or less asks for the natural size of the unwrapped text. The rect is only a
// placeholder, since the extents do not depend on where the layout is placed.
Size MeasureText(std::string_view text, const TextStyle& style, int width) {
  ScratchContext scratch;
  TextStyle measured = style;
  // Build() also looks at wrap to choose the paragraph direction, so it is switched off here to
  // have the text treated as a single line.
  if (width <= 0) measured.wrap = false;
  BuiltLayout built = Build(scratch.cr, Rect{0, 0, std::max(width, 0), 0}, text, measured, width);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(built.layout.get(), nullptr, &logical);
  return {logical.width, logical.height};
}

// Gives the byte offset of the character boundary nearest to x, which counts from the left edge of
// the text. The text is taken as one plain line, whatever the style says about markup, wrapping or
// alignment.
std::size_t TextIndexAt(std::string_view text, const TextStyle& style, int x) {
  if (text.empty() || x <= 0) return 0;
  ScratchContext scratch;
  TextStyle plain = style;
  plain.markup = plain.wrap = plain.ellipsis = false;
  plain.align = HAlign::Left;
  BuiltLayout built = Build(scratch.cr, Rect{0, 0, 0, 0}, text, plain, 0);
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(built.layout.get(), x * PANGO_SCALE, 0, &index, &trailing);
  // Past the middle of a character: the boundary after it.
  const std::string& laid = built.text;
  std::size_t offset = std::min<std::size_t>(index, laid.size());
  // Pango reports 0 for the leading half of a grapheme and its number of characters for the
  // trailing half. A letter with a combining accent gives 2, so the loop steps over both.
  for (; trailing > 0 && offset < laid.size(); --trailing) {
    offset = g_utf8_next_char(laid.data() + offset) - laid.data();
  }
  // The laid-out text has invalid bytes replaced; an offset past the original's end is its end.
  return std::min(offset, text.size());
}

// The point and rect share one coordinate system, and rect and style must be those used for
// drawing. Without a hit the default LinkHit comes back.
LinkHit HitTestLink(const Rect& rect, std::string_view text, const TextStyle& style, Point point) {
  LinkHit hit;
  if (!style.markup || !rect.contains(point.x, point.y)) return hit;
  ScratchContext scratch;
  BuiltLayout built = Build(scratch.cr, rect, text, style, rect.width());
  if (built.links.empty()) return hit;
  int index = 0;
  int trailing = 0;
  bool inside = pango_layout_xy_to_index(built.layout.get(), (point.x - built.x) * PANGO_SCALE,
                                         (point.y - built.y) * PANGO_SCALE, &index, &trailing);
  // Outside the text Pango still gives the closest index, so without this check a click in the
  // blank space beside a link would hit it.
  if (!inside) return hit;
  for (std::size_t i = 0; i < built.links.size(); ++i) {
    const auto& link = built.links[i];
    if (static_cast<std::size_t>(index) >= link.begin &&
        static_cast<std::size_t>(index) < link.end) {
      hit.index = static_cast<int>(i);
      hit.target = link.target;
      hit.text = built.text.substr(link.begin, link.end - link.begin);
      // Links are sorted by start, so of two nested links the one that starts earlier wins.
      break;
    }
  }
  return hit;
}

// Asking for the default font map makes Pango create it now instead of at the first layout. Pango
// owns the map, so there is nothing to keep or free.
void detail::PrepareTextRendering() { pango_cairo_font_map_get_default(); }

}  // namespace uikit
