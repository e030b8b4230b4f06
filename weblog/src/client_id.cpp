/*
 * Builds a client id out of processor, filesystem and network adapter readings; a reading that
 * fails adds nothing, so the id can be shorter or even empty.
 */
#include "client_id.h"

#include <cstdio>

#include "platform/format.h"
#include "platform/system_probes.h"

namespace weblog {

std::string MakeHardwareId() {
  std::string id;
  std::uint32_t eax = 0, edx = 0;
  // EDX comes first: edx 0x1F and eax 0x6A give "0000001F0000006A".
  if (platform::CpuidLeaf1(&eax, &edx)) id = platform::Sprintf("%08X%08X", edx, eax);
  std::uint32_t volume = 0;
  if (platform::FileSystemId(platform::SystemFolder(), &volume))
    id += platform::Sprintf("%X", volume);
  return id;
}

std::string FirstAdapterAddress() {
  int error = 0;
  const auto interfaces = platform::ListNetworkInterfaces(&error);
  if (error != 0) {
    std::printf("GetAdaptersInfo failed with error: %d\n", error);
    return {};
  }
  for (const platform::NetworkInterface& adapter : interfaces) {
    // Adapters that fail the test are passed over, and the size check keeps a[0] to a[5] below
    // within the address.
    if (!(adapter.onPciBus || adapter.wireless) || adapter.hardwareAddress.size() != 6) continue;
    const auto& a = adapter.hardwareAddress;
    return platform::Sprintf("%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  return {};
}

std::string MakeClientId() { return MakeHardwareId() + FirstAdapterAddress(); }

}  // namespace weblog
