// The peak of bytes held through operator new while a meter runs (this test binary replaces the
// global operator new and delete to count them).
#pragma once

#include <cstddef>

class AllocationMeter {
 public:
  AllocationMeter();  // one meter at a time
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  std::size_t peakBytes() const;
};
