/*
 * Turns the text of layout attributes into typed values. Integers and sizes come back as an empty
 * optional when the text is malformed, so the caller picks the fallback, while a bad colour leaves
 * its target as it was. ParseImageSpec() builds on the others: it splits a description with
 * ParseAttributeList() and hands the values to the parser for their type. Nothing is kept between
 * calls.
 */
#include "attributes.h"

#include <algorithm>
#include <charconv>

namespace uikit::detail {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParseBool(std::string_view text) {
  text = Trim(text);
  return text == "true" || text == "1" || text == "TRUE" || text == "True";
}

// The number has to fill the whole trimmed text: "12px" stops early and gives nullopt, as do empty
// text, a leading plus sign and values beyond the range of int.
std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void SetColor(Color& target, std::string_view value) {
  if (auto color = ParseColor(value)) target = *color;
}

std::optional<Size> ParseSize(std::string_view text) {
  auto edges = ParseEdges(text);
  if (!edges) return std::nullopt;
  return Size{edges->left, edges->top};
}

// Stops at the first malformed piece and returns the pairs read so far: a='1' b=2 yields only a,
// because the 2 has no quote. Values have no escapes but may hold the other kind of quote.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    std::size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && text[i] != ' ') ++i;
    std::string_view name = text.substr(nameStart, i - nameStart);
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '=') break;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) break;
    char quote = text[i++];
    std::size_t close = text.find(quote, i);
    if (close == std::string_view::npos) break;
    if (!name.empty()) out.emplace_back(std::string(name), std::string(text.substr(i, close - i)));
    i = close + 1;
  }
  return out;
}

ImageSpec ParseImageSpec(std::string_view text) {
  ImageSpec spec;
  text = Trim(text);
  if (text.find('=') == std::string_view::npos) {
    spec.file = std::string(text);
    return spec;
  }
  for (auto& [name, value] : ParseAttributeList(text)) {
    if (name == "file" || name == "res") {
      spec.file = value;
    } else if (name == "source") {
      spec.source = ParseEdges(value);
    } else if (name == "dest") {
      spec.dest = ParseEdges(value);
    } else if (name == "corner") {
      spec.corner = ParseEdges(value).value_or(Edges{});
    } else if (name == "fade") {
      // Text that is no integer counts as 255; numbers are clamped, so 300 becomes 255 and -5
      // becomes 0.
      spec.fade = std::clamp(ParseInt(value).value_or(255), 0, 255);
    } else if (name == "mirror") {
      spec.mirror = ParseBool(value);
    }
  }
  return spec;
}

}  // namespace uikit::detail
