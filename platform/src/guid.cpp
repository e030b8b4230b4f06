/*
 * Fills a Guid with 16 random bytes from the kernel, then sets the version and variant bits.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool CoCreateGuid(Guid* guid) {
  if (!guid) return false;
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Big-endian on every machine: 12 34 56 78 gives 0x12345678.
  guid->data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | bytes[3];
  guid->data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid->data4, bytes + 8, 8);
  return true;
}

}  // namespace platform
