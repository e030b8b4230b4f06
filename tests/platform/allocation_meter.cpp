/*
 * Replaces the global operator new and delete and, while a meter lives, tracks the heap bytes held
 * and their highest total. Allocate adds each block and raises the peak, Release subtracts, and
 * the meter's constructor and destructor switch the counting. The counters are shared by all
 * threads, so a second meter would reset the first.
 */
#include "allocation_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> metering{false};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakHeldBytes{0};

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would be taken for exhausted memory.
  void* memory = std::malloc(size ? size : 1);
  if (!memory) throw std::bad_alloc();
  if (metering.load(std::memory_order_relaxed)) {
    // The usable size is counted, not the requested one, because Release can ask for the same
    // figure again from the pointer alone.
    const long long held = heldBytes.fetch_add(static_cast<long long>(malloc_usable_size(memory))) +
                           static_cast<long long>(malloc_usable_size(memory));
    long long peak = peakHeldBytes.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value.
    while (held > peak && !peakHeldBytes.compare_exchange_weak(peak, held)) {
    }
  }
  return memory;
}

void Release(void* memory) {
  if (!memory) return;
  // Blocks allocated before the meter started may be released while it runs: the held count
  // can dip below zero, which only lowers the peak's baseline.
  if (metering.load(std::memory_order_relaxed))
    heldBytes.fetch_sub(static_cast<long long>(malloc_usable_size(memory)));
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }

AllocationMeter::AllocationMeter() {
  heldBytes = 0;
  peakHeldBytes = 0;
  // Switched on last, so counting starts from the zeroed totals.
  metering = true;
}

AllocationMeter::~AllocationMeter() { metering = false; }

std::size_t AllocationMeter::peakBytes() const {
  return static_cast<std::size_t>(peakHeldBytes.load());
}
