/*
 * Lets download tests observe the engine from outside: the messages it logs, the usage events it
 * reports, the requests that reach a local server, and the descriptors and threads it holds. Log
 * lines and events come in through process-wide hooks that a constructor installs and a destructor
 * takes out, so a recorder must exist before the action it observes. Both store under a mutex and
 * hand out copies. UnexplainedRefetches then sets the Range headers a test collected against the
 * recorded log lines.
 */
#include "download_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "diaglog/diagnostic_log.h"
#include "platform/http.h"
#include "platform/paths.h"

namespace download_test {
namespace {

// Recorders share this id in easylogging++'s process-wide registry, so two must not overlap in
// time: the first one destroyed would unregister the callback that the other still reads.
constexpr char kRecorderId[] = "download_test_recorder";

class RecordingDispatch : public el::LogDispatchCallback {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is the bare text without level or time, so tests can compare whole messages. Several
    // threads may log at once, hence the lock.
    lines_.push_back(data->logMessage()->message());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A folder that can't be opened gives the end iterator and so 0. For /proc/self/fd the listing's
// own descriptor is among the entries; that extra one is there at each call, so differences
// between counts hold.
int CountEntries(const char* folder) {
  std::error_code error;
  return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder, error),
                                        std::filesystem::directory_iterator()));
}

// Debian's interpreter: a version manager's shim in PATH costs a second or more per start.
std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

LogRecorder::LogRecorder() {
  el::Helpers::installLogDispatchCallback<RecordingDispatch>(kRecorderId);
}

LogRecorder::~LogRecorder() {
  el::Helpers::uninstallLogDispatchCallback<RecordingDispatch>(kRecorderId);
}

std::vector<std::string> LogRecorder::lines() const {
  return el::Helpers::logDispatchCallback<RecordingDispatch>(kRecorderId)->lines();
}

int LogRecorder::count(const std::string& text) const {
  const auto all = lines();
  return static_cast<int>(std::count(all.begin(), all.end(), text));
}

int LogRecorder::countStartingWith(const std::string& prefix) const {
  const auto all = lines();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
    return line.compare(0, prefix.size(), prefix) == 0;
  }));
}

namespace {

// The engine reports usage events from every test. None may reach the process-wide reporter,
// which would start a thread and talk to the maker's services: outside a RecordingUsageSink the
// events go here and are dropped.
DiscardingUsageSink discardingSink;
// The comma expression installs the sink during static initialisation. It must stay below
// discardingSink, because variables in one file are initialised in the order of their definitions.
const IUsageEventSink* const installedSink = (SetUsageEventSink(&discardingSink), &discardingSink);

}  // namespace

// The displaced sink is kept and put back at the end, so nested recorders must be destroyed in
// reverse order.
RecordingUsageSink::RecordingUsageSink() : previous_(SetUsageEventSink(this)) {}

RecordingUsageSink::~RecordingUsageSink() { SetUsageEventSink(previous_); }

int RecordingUsageSink::reportEvent(const std::string& category, const std::string& action,
                                    const std::string& label, bool sendNow) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({category, action, label, sendNow});
  return 0;
}

std::vector<UsageEvent> RecordingUsageSink::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<UsageEvent> RecordingUsageSink::events(const std::string& category) const {
  std::vector<UsageEvent> found;
  // events() has released the lock by the time it returns its copy. Holding mutex_ around this
  // call would deadlock, as std::mutex isn't recursive.
  for (const auto& event : events())
    if (event.category == category) found.push_back(event);
  return found;
}

std::string AsCdnAddress(std::string url) {
  // "/file.bin" has 9 characters, and a query after it is kept. Without that name in url,
  // replace() throws std::out_of_range.
  return url.replace(url.find("/file.bin"), 9, "/dl.file.bin");
}

std::wstring Wide(const std::string& text) { return platform::FromNativePath(text); }

FaultServer::FaultServer(const std::string& contentFile) {
  process_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
      Python(), test_support::SourceDir() + "/tests/download/fault_server.py", contentFile});
  // The first line the script prints is taken as its port. If it is empty, the exception also
  // destroys process_.
  const std::string port = process_->readLine();
  if (port.empty()) throw std::runtime_error("the fault server did not start");
  base_ = "http://127.0.0.1:" + port;
}

std::string FaultServer::url(const std::string& mode, int faults) const {
  std::string address = base_ + "/" + mode + "/file.bin";
  if (faults >= 0) address += "?faults=" + std::to_string(faults);
  return address;
}

std::map<std::string, std::pair<int, int>> FaultServer::stats() const {
  std::string reply;
  platform::HttpGet(base_ + "/stats/", reply);
  std::map<std::string, std::pair<int, int>> counts;
  std::istringstream lines(reply);
  std::string mode;
  int heads = 0, gets = 0;
  while (lines >> mode >> heads >> gets) counts[mode] = {heads, gets};
  return counts;
}

std::string WriteRandomFile(const std::string& path, std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string content(size, '\0');
  // The standard fixes mt19937's sequence, so the same seed gives the same bytes in each run.
  for (char& byte : content) byte = static_cast<char>(generator() & 0xFF);
  test_support::WriteFile(path, content);
  return content;
}

int OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }
int ThreadCount() {
  // ThreadSanitizer's runtime adds a helper thread when the first thread starts: have that
  // happen before the first count, so that counts compare.
  static std::once_flag warmedUp;
  std::call_once(warmedUp, [] { std::thread([] {}).join(); });
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string name = test_support::ReadFile(task.path().string() + "/comm");
    count += !name.starts_with("pool");
  }
  return count;
}

std::string UnexplainedRefetches(const std::vector<std::string>& ranges,
                                 const std::vector<std::string>& logLines, long long fileSize,
                                 long long rangeSize) {
  // +1 where an interval [first, last] starts covering, -1 past its end.
  std::map<long long, int> asked, excused;
  const auto add = [&](std::map<long long, int>& edges, long long first, long long last) {
    last = std::min(last, fileSize - 1);
    if (first > last) return;
    ++edges[first];
    --edges[last + 1];
  };
  // The last range also takes what is left past the last whole one.
  const long long lastRange = std::max(fileSize / rangeSize, 1LL);
  // Ids count from 1. For 2621440 bytes in ranges of 1048576, lastRange is 2: range 1 ends at
  // 1048575 and range 2 at 2621439.
  const auto rangeEnd = [&](long long id) {
    return id >= lastRange ? fileSize - 1 : id * rangeSize - 1;
  };
  for (const std::string& range : ranges) {
    long long first = 0, last = -1;
    if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) != 2)
      return "unreadable Range header \"" + range + "\"";
    add(asked, first, last);
  }
  for (const std::string& line : logLines) {
    long long id = 0, from = 0, lastId = 0;
    // A take-over excuses whole ranges: "3-4" starts at byte 2 * rangeSize and runs to the end of
    // range 4. The other two messages excuse one range from the given offset on.
    if (std::sscanf(line.c_str(), " Ranges taken over: %lld-%lld", &id, &lastId) == 2)
      add(excused, (id - 1) * rangeSize, rangeEnd(lastId));
    else if (std::sscanf(line.c_str(), " Range %lld lags: asked again from %lld", &id, &from) ==
                 2 ||
             std::sscanf(line.c_str(), " Range %lld shared from %lld", &id, &from) == 2)
      add(excused, from, rangeEnd(id));
  }
  std::map<long long, std::pair<int, int>> edges;  // offset: changes of (asked, excused)
  for (const auto& [at, change] : asked) edges[at].first += change;
  for (const auto& [at, change] : excused) edges[at].second += change;
  int askedCount = 0, excusedCount = 0;
  for (auto edge = edges.begin(); edge != edges.end(); ++edge) {
    askedCount += edge->second.first;
    excusedCount += edge->second.second;
    // One request per byte needs no excuse, and each logged one allows one more. Two headers
    // "bytes=0-99" without a log line give 2 > 1 at offset 0, reported as bytes 0-99 asked 2
    // times.
    if (askedCount > 1 + excusedCount) {
      const auto next = std::next(edge);
      std::ostringstream why;
      why << "bytes " << edge->first << "-" << (next == edges.end() ? fileSize : next->first) - 1
          << " asked " << askedCount << " times, " << excusedCount << " of them logged";
      return why.str();
    }
  }
  return "";
}

}  // namespace download_test
