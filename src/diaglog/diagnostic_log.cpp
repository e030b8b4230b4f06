#include "diaglog/diagnostic_log.h"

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
