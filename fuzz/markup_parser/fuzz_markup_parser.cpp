// Parses arbitrary text as inline markup, checks the spans stay inside the text, and lays it
// out with Pango (which rejects spans that split a character).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "uikit/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string markup(reinterpret_cast<const char*>(data), size);
  uikit::ParsedMarkup parsed = uikit::ParseMarkup(markup);
  for (const auto& span : parsed.spans) {
    if (span.begin > span.end || span.end > parsed.text.size()) std::abort();
  }
  static const std::map<int, uikit::FontSpec> fonts = {{0, {}}, {1, {"Noto Sans", 20, true}}};
  uikit::TextStyle style;
  style.markup = true;
  style.wrap = true;
  style.fonts = &fonts;
  uikit::MeasureText(markup, style, 200);
  uikit::HitTestLink({0, 0, 200, 100}, markup, style, {10, 10});
  return 0;
}
