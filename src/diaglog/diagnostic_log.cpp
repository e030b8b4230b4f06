#include "diaglog/diagnostic_log.h"

#include <cstdio>

#include "platform/text.h"

// The library's storage and crash handler, installed by static initialisation so that every
// executable linking this library can log from its first instruction on.
INITIALIZE_EASYLOGGINGPP

void ConfigureDiagnosticLog(const std::wstring& logFilePath) {
  el::Configurations configurations;
  configurations.setToDefault();
  configurations.set(el::Level::Info, el::ConfigurationType::Format,
                     "%datetime--[Thread](%thread) %msg");
  configurations.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  configurations.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
  configurations.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
  configurations.set(el::Level::Info, el::ConfigurationType::Filename,
                     platform::ToAnsi(logFilePath));
  el::Loggers::reconfigureLogger("default", configurations);
}

std::string OutsideText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    }
  }
  return escaped;
}

std::string OutsideText(const std::wstring& text) { return OutsideText(platform::ToAnsi(text)); }
