#include "usage_events.h"

#include <atomic>

namespace {

// Stands in until the usage reporter is linked in: events go nowhere.
class DiscardingSink final : public IUsageEventSink {
 public:
  int reportEvent(const std::string&, const std::string&, const std::string&,
                  bool sendNow) override {
    return sendNow ? -1 : 0;
  }
};

std::atomic<IUsageEventSink*> overrideSink{nullptr};

}  // namespace

IUsageEventSink& UsageEvents() {
  if (IUsageEventSink* sink = overrideSink.load(std::memory_order_acquire)) return *sink;
  static DiscardingSink discarding;
  return discarding;
}

IUsageEventSink* SetUsageEventSink(IUsageEventSink* sink) {
  return overrideSink.exchange(sink, std::memory_order_acq_rel);
}
