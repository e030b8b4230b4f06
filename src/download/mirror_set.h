// The addresses one download fetches from: the planned address and, for lumarest-fetch, mirrors
// of it. Each worker slot fetches from one address. A mirror is used only when it serves the
// same file (same size, and same ETag where both give one); one that fails again and again, or
// moves much less per connection than the best, is dropped and its slots go to the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "download/download_task_manager.h"
#include "download/span_run.h"

class MirrorSet {
 public:
  enum class State { InUse, Refused, Dropped };
  struct Mirror {
    std::string url;  // as given; requests go to the address it redirects to
    State state = State::InUse;
    std::string reason;      // why it was refused or dropped
    std::int64_t bytes = 0;  // received from it
  };

  // A mirror that failed this many requests in a row is dropped.
  static constexpr int kFailuresBeforeDrop = 3;
  // A mirror moving less than the best one's rate per connection divided by this is dropped...
  static constexpr double kMuchSlower = 4;
  // ...once each has had connections open this long, counted over all of its runs.
  static constexpr double kJudgeSeconds = 5;

  // url: the planned address; mirrors: addresses of the same file besides it.
  MirrorSet(std::string url, const std::vector<std::string>& mirrors);

  // Probes the mirrors at once, each on the share it is given (may be null), while the planned
  // address is probed and planned.
  void startProbes(const std::vector<CurlShare*>& shares);
  // Keeps the mirrors that serve the planned file (size, version), whose address after
  // redirects is resolvedUrl, and shares slotCount worker slots among the addresses in use.
  void finishProbes(const std::string& resolvedUrl, std::int64_t size,
                    const RemoteFileVersion& version, std::size_t slotCount);

  std::size_t size() const { return mirrors_.size(); }
  int mirrorOf(std::size_t slot) const { return slotMirror_.at(slot); }
  const std::string& address(int mirror) const { return addresses_[mirror]; }
  // Bytes per second per open connection of the best address in use; 0 before any figure.
  double bestRate() const;

  // Counts what an ended run received and whether it failed.
  void account(const SpanRun& run, SpanRun::Clock::time_point now);
  // Drops the mirrors that failed too often or are much slower, given the runs still open;
  // returns the mirrors dropped now. Never drops the last address in use.
  std::vector<int> judge(const std::list<std::unique_ptr<SpanRun>>& runs,
                         SpanRun::Clock::time_point now);
  const std::vector<Mirror>& mirrors() const { return mirrors_; }

 private:
  struct Figures {
    double bytes = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
  };
  void drop(int mirror, const std::string& reason);
  void shareSlots();

  std::vector<Mirror> mirrors_;  // the planned address first
  std::vector<std::string> addresses_;
  std::vector<Figures> ended_;  // of runs that ended
  std::vector<int> failuresInARow_;
  std::vector<int> slotMirror_;
  std::vector<std::future<RemoteFile>> probes_;
};
