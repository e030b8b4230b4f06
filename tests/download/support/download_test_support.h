// Helpers for the download engine's tests: a recorder of diagnostic log lines, a recorder of
// usage events, and the fault-injecting server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/usage_events.h"
#include "test_support.h"

namespace download_test {

// Records every message written to the diagnostic log while it exists.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  std::vector<std::string> lines() const;
  // Number of messages equal to text.
  int count(const std::string& text) const;
  // Number of messages that start with prefix.
  int countStartingWith(const std::string& prefix) const;
};

struct UsageEvent {
  std::string category, action, label;
  bool sendNow;
};

// Installed as the process's usage event sink while it exists.
class RecordingUsageSink : public IUsageEventSink {
 public:
  RecordingUsageSink();
  ~RecordingUsageSink() override;
  int reportEvent(const std::string& category, const std::string& action, const std::string& label,
                  bool sendNow) override;
  std::vector<UsageEvent> events() const;
  std::vector<UsageEvent> events(const std::string& category) const;

 private:
  mutable std::mutex mutex_;
  std::vector<UsageEvent> events_;
  IUsageEventSink* previous_;
};

// tests/download/fault_server.py serving the bytes of one file.
class FaultServer {
 public:
  explicit FaultServer(const std::string& contentFile);
  // Address of the file in the given mode; faults < 0 misbehaves on every ranged request.
  std::string url(const std::string& mode, int faults = -1) const;
  // Per mode: HEAD and GET request counts.
  std::map<std::string, std::pair<int, int>> stats() const;

 private:
  std::unique_ptr<test_support::ChildProcess> process_;
  std::string base_;
};

// The fault server answers for any file name; "dl." in it makes the address a CDN address.
std::string AsCdnAddress(std::string url);

// A path or address as the engine's wide-string interface takes it.
std::wstring Wide(const std::string& text);

// Writes size random bytes (from seed) to path and returns them.
std::string WriteRandomFile(const std::string& path, std::size_t size, unsigned seed = 7);

// The byte ranges (Range headers "bytes=a-b") that several requests asked for, beyond what the
// engine's log lines say it asked again (" Ranges taken over: a-b", " Range n lags: asked again
// from p", " Range n shared from p"), for a file of fileSize bytes planned in rangeSize ranges.
// Empty when every byte was asked once, or again only where the log says why.
std::string UnexplainedRefetches(const std::vector<std::string>& ranges,
                                 const std::vector<std::string>& logLines, long long fileSize,
                                 long long rangeSize = 1048576);

// Open descriptors and threads of this process, to show that nothing leaks. GLib's worker pool
// (threads named "pool", which the proxy look-ups use) is not counted: it keeps idle workers for
// a while after a burst of look-ups, and lets them go on its own.
int OpenDescriptorCount();
int ThreadCount();

}  // namespace download_test
