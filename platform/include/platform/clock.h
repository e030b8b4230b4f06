// Clocks.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, truncated to 32 bits (wraps after about 49.7 days).
std::uint32_t GetTickCount();

struct LocalTime {
  int year;    // e.g. 2026
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
  int millisecond;
};
LocalTime GetLocalTime();

void SleepMs(std::uint32_t milliseconds);

}  // namespace platform
