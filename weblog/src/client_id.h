// The analytics client id: the machine's hardware id followed by the hardware address of its
// first physical (PCI or wireless) network adapter.
#pragma once

#include <string>

namespace weblog {

// CPUID leaf 1 as "%08X%08X" (EDX, then EAX), then the id of the filesystem holding the system
// folder as "%X" when it can be read.
std::string MakeHardwareId();
// "%02X" x 6 of the first adapter, in the system's order, on a PCI bus or wireless, with a
// 6-byte hardware address; empty when there is none.
std::string FirstAdapterAddress();
std::string MakeClientId();

}  // namespace weblog
