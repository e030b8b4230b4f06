// Feeds arbitrary bytes to the registry hive reader: it must reject or accept them without
// crashing, whatever it accepts must serialise back to the same bytes, and the memory it holds
// while reading must stay in proportion to the input (counts in the input are promises only).
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace {

// Far above what parsed keys and values take per input byte, far below what trusting a count
// at every level of a deep key takes.
constexpr std::size_t kHeldBytesPerInputByte = 64;
constexpr std::size_t kHeldBytesBase = 1 << 16;

std::atomic<bool> metering{false};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakHeldBytes{0};

void OnMalloc(const volatile void*, std::size_t size) {
  if (!metering.load(std::memory_order_relaxed)) return;
  const long long held = heldBytes += static_cast<long long>(size);
  long long peak = peakHeldBytes.load();
  while (held > peak && !peakHeldBytes.compare_exchange_weak(peak, held)) {
  }
}

void OnFree(const volatile void* memory) {
  if (!metering.load(std::memory_order_relaxed)) return;
  heldBytes -=
      static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(memory)));
}

void Check(const std::string& bytes) {
  platform::RegKeyNode root;
  heldBytes = 0;
  peakHeldBytes = 0;
  metering = true;
  const bool parsed = platform::ParseHive(bytes, &root);
  metering = false;
  const auto peak = static_cast<std::size_t>(peakHeldBytes.load());
  if (peak > kHeldBytesBase + kHeldBytesPerInputByte * bytes.size()) {
    std::fprintf(stderr, "reading %zu bytes held %zu bytes\n", bytes.size(), peak);
    std::abort();
  }
  if (!parsed) return;
  platform::RegKeyNode again;
  if (!platform::ParseHive(platform::SerializeHive(root), &again)) std::abort();
  if (platform::SerializeHive(again) != platform::SerializeHive(root)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  return 0;
}

// Each input is tried as a whole file and, so that mutations are not all stopped by the
// checksum, as the payload of a correctly framed file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(platform::FrameHivePayload(bytes));
  return 0;
}
