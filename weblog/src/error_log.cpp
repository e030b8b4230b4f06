#include "error_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace weblog {

void LogError(const char* format, ...) {
  static const std::string path = platform::ToAnsi(platform::GetExecutableFolder() + L"/Logs/.log");
  // The folder beside the executable may be writable by others: never through a link.
  FILE* file = platform::OpenNoFollowStream(path, "a");
  if (!file) return;
  const platform::LocalTime now = platform::GetLocalTime();
  std::fprintf(file, "[%u/%u/%u-%u:%u:%u] ", now.year, now.month, now.day, now.hour, now.minute,
               now.second);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fclose(file);
}

}  // namespace weblog
