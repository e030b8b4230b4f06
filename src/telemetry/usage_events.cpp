/*
 * Chooses where usage events go: the override held in one atomic pointer when set, otherwise the
 * CUserLog singleton.
 */
#include "usage_events.h"

#include <atomic>

#include "telemetry/user_log.h"

namespace {

std::atomic<IUsageEventSink*> overrideSink{nullptr};

}  // namespace

IUsageEventSink& UsageEvents() {
  if (IUsageEventSink* sink = overrideSink.load(std::memory_order_acquire)) return *sink;
  return CUserLog::getInstance();
}

IUsageEventSink* SetUsageEventSink(IUsageEventSink* sink) {
  return overrideSink.exchange(sink, std::memory_order_acq_rel);
}
