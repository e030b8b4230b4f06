// Reads the version stamp from arbitrary bytes: must never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "platform/elf_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ParseElfFileVersion(data, size);
  return 0;
}
