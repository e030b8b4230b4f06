// The library's own error log: the file ".log" in the folder "Logs" beside the running
// executable. The folder is never created: without it the lines are dropped.
#pragma once

namespace weblog {

// printf-style; the message carries its own line end. Each line is prefixed with the local
// time as "[year/month/day-hour:minute:second] ".
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace weblog
