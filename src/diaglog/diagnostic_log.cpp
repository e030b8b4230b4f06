#include "diaglog/diagnostic_log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"
#include "platform/text.h"

// The library's storage and crash handler, installed by static initialisation so that every
// executable linking this library can log from its first instruction on.
INITIALIZE_EASYLOGGINGPP

namespace {

// The library opens its file by name, following links and creating what is missing, and the log
// lives under the temporary folder, where another user may have prepared that name. So the file
// is opened here, only inside a private folder and never through a link, and the library is given
// the name /proc/self/fd/N, which reaches the opened file and no other. Opened files stay open for
// the life of the process: the library keeps their names and may open them again.
int OpenLogFile(const std::string& path) {
  std::string why;
  if (!platform::EnsurePrivateDirectory(std::filesystem::path(path).parent_path(), why)) {
    LOG(INFO) << " Diagnostic log file refused: " << OutsideText(why);
    return -1;
  }
  const int fd = platform::OpenNoFollow(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0)
    LOG(INFO) << " Diagnostic log file refused: " << OutsideText(path) << ": "
              << std::strerror(errno);
  return fd;
}

}  // namespace

void ConfigureDiagnosticLog(const std::wstring& logFilePath) {
  const int fd = OpenLogFile(platform::ToAnsi(logFilePath));
  el::Configurations configurations;
  configurations.setToDefault();
  configurations.set(el::Level::Info, el::ConfigurationType::Format,
                     "%datetime--[Thread](%thread) %msg");
  configurations.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  configurations.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, "true");
  configurations.set(el::Level::Info, el::ConfigurationType::ToFile, fd >= 0 ? "true" : "false");
  if (fd >= 0) {
    configurations.set(el::Level::Info, el::ConfigurationType::Filename,
                       "/proc/self/fd/" + std::to_string(fd));
  }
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
