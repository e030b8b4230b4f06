// Random (version 4) GUIDs from the system's secure random source.
#pragma once

#include <cstdint>

namespace platform {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// false when the system's random source cannot be read.
bool CoCreateGuid(Guid* guid);

}  // namespace platform
