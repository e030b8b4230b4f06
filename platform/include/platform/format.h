// printf-style formatting.
//
// Sprintf/WSprintf are for format texts written in code. FormatWithOne is for format texts that
// come from files (language and skin files): it accepts exactly one conversion of the kind the
// caller supplies (with flags, width and precision; "%%" is allowed anywhere) and otherwise
// returns the format text unchanged, so a bad or hostile text can never read past its argument.
#pragma once

#include <string>

namespace platform {

std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring WSprintf(const wchar_t* format, ...);

// One floating conversion: %f %F %e %E %g %G (e.g. "%.1fGB", "%0.f%%").
std::wstring FormatWithOne(const std::wstring& format, double value);
// One integer conversion: %d %i %u %x %X (length modifiers are ignored; the value is 64-bit).
std::wstring FormatWithOne(const std::wstring& format, long long value);
// One string conversion: %s or %ls.
std::wstring FormatWithOne(const std::wstring& format, const std::wstring& value);

}  // namespace platform
