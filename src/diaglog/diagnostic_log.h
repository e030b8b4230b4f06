// The diagnostic log: easylogging++'s logger "default", written at info level with LOG(INFO).
#pragma once

#include <string>

#include <easylogging++.h>

// Sends info records to the given file and to standard output with the record format
// "%datetime--[Thread](%thread) %msg". Called once, when the work folder is ready.
void ConfigureDiagnosticLog(const std::wstring& logFilePath);
