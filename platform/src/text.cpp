#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point of wide text at *index. wchar_t is 32-bit here, but text that came
// through UTF-16 may carry surrogate pairs: a pair becomes one code point, anything else that is
// not a Unicode scalar value becomes U+FFFD.
char32_t NextCodePoint(const std::wstring& text, std::size_t* index) {
  const char32_t c = static_cast<char32_t>(text[(*index)++]);
  if (IsHighSurrogate(c) && *index < text.size()) {
    const char32_t low = static_cast<char32_t>(text[*index]);
    if (IsLowSurrogate(low)) {
      ++*index;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if (IsSurrogate(c) || c > 0x10FFFF) return kReplacement;
  return c;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at *index; an ill-formed one yields U+FFFD and consumes its maximal
// valid prefix (at least one byte), so decoding always advances.
char32_t NextUtf8(const std::string& text, std::size_t* index) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt((*index)++);
  if (lead < 0x80) return lead;
  int trailing;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < trailing; ++i) {
    if (*index >= text.size()) return kReplacement;
    const unsigned char b = byteAt(*index);
    if (b < low || b > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++*index;
  }
  return c;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(NextUtf8(text, &i)));
  return out;
}

// The C locale's charset is plain ASCII, a subset of UTF-8; treating it as UTF-8 keeps non-ASCII
// file names and texts intact when no locale is configured, as most current tools do.
bool AnsiIsUtf8() {
  const std::string codeset = AnsiCodeset();
  return codeset == "UTF-8" || codeset == "utf-8" || codeset == "ANSI_X3.4-1968" ||
         codeset == "ASCII";
}

// Converts through iconv one step at a time so that an unconvertible input unit can be replaced
// and skipped instead of failing the whole text.
template <typename Out>
void ConvertWithIconv(const char* to, const char* from, const char* input, std::size_t inputSize,
                      std::size_t inputUnit, const Out& replacement, Out* output) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (std::size_t i = 0; i < inputSize; i += inputUnit) output->append(replacement);
    return;
  }
  using Unit = typename Out::value_type;
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputSize;
  Unit buffer[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    output->append(buffer, (sizeof buffer - outLeft) / sizeof(Unit));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL (incomplete sequence at the end): replace one input unit.
      output->append(replacement);
      const std::size_t skip = inLeft < inputUnit ? inLeft : inputUnit;
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* outPtr = reinterpret_cast<char*>(buffer);
  std::size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  output->append(buffer, (sizeof buffer - outLeft) / sizeof(Unit));
  iconv_close(cd);
}

}  // namespace

void InitLocale() {
  static std::once_flag once;
  // Only the character type follows the environment: numbers in logs, event labels and parsed
  // settings keep the C locale's decimal point.
  std::call_once(once, [] { setlocale(LC_CTYPE, ""); });
}

std::string AnsiCodeset() {
  InitLocale();
  return nl_langinfo(CODESET);
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf8(NextCodePoint(text, &i), &out);
  return out;
}

std::string ToAnsi(const std::wstring& text) {
  if (AnsiIsUtf8()) return ToUtf8(text);
  // Clean the text of surrogates first so iconv sees only scalar values.
  std::wstring scalars;
  for (std::size_t i = 0; i < text.size();)
    scalars.push_back(static_cast<wchar_t>(NextCodePoint(text, &i)));
  std::string out;
  ConvertWithIconv(AnsiCodeset().c_str(), "WCHAR_T", reinterpret_cast<const char*>(scalars.data()),
                   scalars.size() * sizeof(wchar_t), sizeof(wchar_t), std::string("?"), &out);
  return out;
}

std::wstring ToWide(const std::string& text, CodePage codePage) {
  if (codePage == CodePage::Utf8 || AnsiIsUtf8()) return Utf8ToWide(text);
  std::wstring out;
  ConvertWithIconv("WCHAR_T", AnsiCodeset().c_str(), text.data(), text.size(), 1,
                   std::wstring(1, static_cast<wchar_t>(kReplacement)), &out);
  return out;
}

std::size_t Utf16Length(const std::wstring& text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size();) length += NextCodePoint(text, &i) > 0xFFFF ? 2 : 1;
  return length;
}

std::u16string ToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring FromUtf16(const std::u16string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(IsSurrogate(c) ? kReplacement : c));
    }
  }
  return out;
}

}  // namespace platform
