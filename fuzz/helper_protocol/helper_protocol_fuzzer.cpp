// Packets as a compromised installer process could send them to the root helper: the decoder
// must never read past the packet, and what it accepts must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "privileged/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  const auto message = privileged::Decode(packet);
  if (message && privileged::Encode(*message) != packet) std::abort();
  return 0;
}
