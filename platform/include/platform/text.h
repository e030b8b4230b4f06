// Text conversions between wide text (std::wstring), UTF-8 and the C library's locale
// charset ("ANSI"), plus the length measures the rest of the system counts in.
#pragma once

#include <string>

namespace platform {

enum class CodePage { Ansi, Utf8 };

// Sets the C library's character type from the environment (setlocale(LC_CTYPE, "")) once per
// process; the other categories, LC_NUMERIC above all, stay "C". Every conversion calls it, so
// callers need not.
void InitLocale();

// Name of the locale's charset (nl_langinfo(CODESET)), normally "UTF-8".
std::string AnsiCodeset();

std::string ToUtf8(const std::wstring& text);
// Characters the charset cannot represent become '?'.
std::string ToAnsi(const std::wstring& text);
// Invalid input sequences become U+FFFD.
std::wstring ToWide(const std::string& text, CodePage codePage = CodePage::Ansi);
inline std::wstring FromUtf8(const std::string& text) { return ToWide(text, CodePage::Utf8); }

// Length of the text in UTF-16 code units (characters outside the BMP count twice).
std::size_t Utf16Length(const std::wstring& text);
std::u16string ToUtf16(const std::wstring& text);
std::wstring FromUtf16(const std::u16string& text);

}  // namespace platform
