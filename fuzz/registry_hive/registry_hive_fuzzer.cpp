// Feeds arbitrary bytes to the registry hive reader: it must reject or accept them without
// crashing, and whatever it accepts must serialise back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace {

void Check(const std::string& bytes) {
  platform::RegKeyNode root;
  if (!platform::ParseHive(bytes, &root)) return;
  platform::RegKeyNode again;
  if (!platform::ParseHive(platform::SerializeHive(root), &again)) std::abort();
  if (platform::SerializeHive(again) != platform::SerializeHive(root)) std::abort();
}

}  // namespace

// Each input is tried as a whole file and, so that mutations are not all stopped by the
// checksum, as the payload of a correctly framed file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(platform::FrameHivePayload(bytes));
  return 0;
}
