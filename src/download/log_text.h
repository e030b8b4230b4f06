// Log texts are written in the source as UTF-8 and logged in the system's ANSI code page.
#pragma once

#include <string>

#include "platform/text.h"

inline std::string AnsiText(const char* utf8) { return platform::ToAnsi(platform::FromUtf8(utf8)); }
