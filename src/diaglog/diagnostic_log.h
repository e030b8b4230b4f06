// The diagnostic log: easylogging++'s logger "default", written at info level with LOG(INFO).
#pragma once

#include <string>
#include <string_view>

#include <easylogging++.h>

// Sends info records to the given file and to standard output with the record format
// "%datetime--[Thread](%thread) %msg". Called once, when the work folder is ready. The file is
// written only when its folder is private to this process's user (platform::
// EnsurePrivateDirectory) and never through a link at its name; otherwise records go to standard
// output alone, with a line saying why.
void ConfigureDiagnosticLog(const std::wstring& logFilePath);

// Text from outside the program (server answers, configuration values, addresses, names and
// paths others chose) as it goes into a record: every control character is written as an escape
// ("\n", "\r", "\t", else "\xHH"), so the text can neither end its record nor forge another.
std::string OutsideText(std::string_view text);
// The same for wide text, converted to the ANSI code page.
std::string OutsideText(const std::wstring& text);
