/*
 * Formats text printf-style into strings of the needed length. Sprintf and WSprintf trust their
 * format to match the arguments, while the FormatWithOne overloads take a format of unknown
 * content. Those pass through FormatChecked, which accepts the text only with exactly one
 * conversion that suits the value, rebuilds it with the right length modifier and then calls
 * WSprintf; any other text is returned unchanged.
 */
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <vector>

namespace platform {
namespace {

enum class ArgumentKind { Floating, Integer, String };

// Caps on width and precision keep a hostile text from asking for gigabytes of padding.
constexpr int kMaxFieldDigits = 4;

// The one conversion of a format text, split around it.
struct SingleConversion {
  std::wstring before;  // literal text, "%%" still escaped
  // For "%-8.3lf km" this is "-8.3", the conversion is 'f' and after is " km"; the "l" is dropped.
  std::wstring flagsWidthPrecision;
  wchar_t conversion;
  std::wstring after;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Accepts exactly one conversion of the given kind plus any number of "%%"; nullopt otherwise.
std::optional<SingleConversion> ParseSingleConversion(const std::wstring& format,
                                                      ArgumentKind kind) {
  std::optional<SingleConversion> found;
  std::size_t literalStart = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') continue;
    // start stays on the '%' while i moves on to the character behind it.
    const std::size_t start = i++;
    if (i < format.size() && format[i] == L'%') continue;
    std::size_t fieldStart = i;
    while (i < format.size() && std::wstring_view(L"-+ #0").find(format[i]) != std::wstring::npos)
      ++i;
    int digits = 0;
    while (i < format.size() && IsDigit(format[i])) ++i, ++digits;
    // "%9999d" passes and "%12345d" does not. A '*' is no digit either and fails as an unknown
    // conversion, so no width is ever taken from the arguments.
    if (digits > kMaxFieldDigits) return std::nullopt;
    if (i < format.size() && format[i] == L'.') {
      ++i;
      digits = 0;
      while (i < format.size() && IsDigit(format[i])) ++i, ++digits;
      if (digits > kMaxFieldDigits) return std::nullopt;
    }
    const std::wstring flagsWidthPrecision = format.substr(fieldStart, i - fieldStart);
    // Length modifiers: the argument's real type decides the one we pass on.
    while (i < format.size() && std::wstring_view(L"hlLqjzt").find(format[i]) != std::wstring::npos)
      ++i;
    // Refuses a text that ends inside a conversion, and a second conversion, for which there would
    // be no argument.
    if (i >= format.size() || found) return std::nullopt;
    const wchar_t conversion = format[i];
    bool matches = false;
    switch (kind) {
      case ArgumentKind::Floating:
        matches = std::wstring_view(L"fFeEgG").find(conversion) != std::wstring::npos;
        break;
      case ArgumentKind::Integer:
        matches = std::wstring_view(L"diuxX").find(conversion) != std::wstring::npos;
        break;
      case ArgumentKind::String:
        matches = conversion == L's';
        break;
    }
    if (!matches) return std::nullopt;
    found = SingleConversion{
        format.substr(literalStart, start - literalStart), flagsWidthPrecision, conversion, {}};
    literalStart = i + 1;
  }
  if (found) found->after = format.substr(literalStart);
  return found;
}

std::wstring VWSprintf(const wchar_t* format, va_list args) {
  // Grows fourfold from 256, so the ninth and last try has 16777216 characters; after that the
  // result is empty.
  std::vector<wchar_t> buffer(256);
  // vswprintf reports "too small" and encoding errors alike with -1; stop growing at some point.
  for (std::size_t limit = 1u << 24; buffer.size() <= limit; buffer.resize(buffer.size() * 4)) {
    // Each try uses up its argument list, so it works on a fresh copy.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
  }
  return {};
}

template <typename Value>
std::wstring FormatChecked(const std::wstring& format, ArgumentKind kind, const wchar_t* length,
                           Value value) {
  const auto parsed = ParseSingleConversion(format, kind);
  if (!parsed) return format;
  // "%5d%%" with a long long becomes "%5lld%%", and 42 gives "   42%". The "%%" had to stay
  // escaped for this second pass.
  const std::wstring normalized = parsed->before + L"%" + parsed->flagsWidthPrecision + length +
                                  parsed->conversion + parsed->after;
  return WSprintf(normalized.c_str(), value);
}

}  // namespace

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses a copy, leaving args for the second. An error or an
  // empty text gives an empty string.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (n > 0) {
    // One extra character for the closing zero, which is cut off again afterwards.
    result.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return result;
}

std::wstring WSprintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring result = VWSprintf(format, args);
  va_end(args);
  return result;
}

std::wstring FormatWithOne(const std::wstring& format, double value) {
  return FormatChecked(format, ArgumentKind::Floating, L"", value);
}

std::wstring FormatWithOne(const std::wstring& format, long long value) {
  // The modifier must match the value's type: "%hd" turns into "%lld", so the whole long long is
  // read.
  return FormatChecked(format, ArgumentKind::Integer, L"ll", value);
}

std::wstring FormatWithOne(const std::wstring& format, const std::wstring& value) {
  // "%ls" means a wide string in wide formats too, where a plain "%s" stands for a narrow one in
  // standard C.
  return FormatChecked(format, ArgumentKind::String, L"l", value.c_str());
}

}  // namespace platform
