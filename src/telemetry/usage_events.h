// The one way code reports a usage event (category / action / label).
//
// Callers write UsageEvents().reportEvent(...). The sink is the process-wide usage reporter;
// tests install a recording sink with SetUsageEventSink.
#pragma once

#include <string>

class IUsageEventSink {
 public:
  virtual ~IUsageEventSink() = default;
  // sendNow false queues the event and returns 0; sendNow true sends it on the caller's thread
  // and returns the send's result.
  virtual int reportEvent(const std::string& category, const std::string& action,
                          const std::string& label, bool sendNow) = 0;
};

// Drops every event; an immediate one gives -1, as the reporter does without a web-log object.
// For programs other than the installer that use its pieces (they must not report as the
// installer), and for tests.
class DiscardingUsageSink final : public IUsageEventSink {
 public:
  int reportEvent(const std::string&, const std::string&, const std::string&,
                  bool sendNow) override {
    return sendNow ? -1 : 0;
  }
};

IUsageEventSink& UsageEvents();
// Installs sink (not owned) for the whole process; null restores the default. Returns the
// previous override, or null.
IUsageEventSink* SetUsageEventSink(IUsageEventSink* sink);
