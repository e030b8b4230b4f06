// One run of a download worker: the consecutive ranges one request asks for, and the address it
// asks. The supervising thread makes a run and hands it to an idle worker; while the worker runs
// it, the supervising thread may give the run's untouched ranges to another worker (handOff), give
// the later part of the range it is in to a tail share (shareTail), and a duplicate request that
// completes the run's lagging range first ends it (CDownloadThread). All move the run's bounds
// while holding the output's write lock, the lock under which the worker writes, so every byte is
// written by the bounds of the moment it is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "download/download_task.h"
#include "platform/sync.h"

// The output's write lock is shared with other processes: one that never releases it fails a
// write (the range is fetched again later) or a hand-off instead of hanging them.
inline constexpr int kWriteLockWaitMs = 5000;

class SpanRun {
 public:
  using Clock = std::chrono::steady_clock;

  // ranges: consecutive, in file order; only the first may be partly fetched. raced: for a
  // duplicate request, the run whose current range (the only one in ranges) it races. tailFrom:
  // for a tail share of raced's current range, the offset its request starts at.
  SpanRun(std::vector<DownloadTask*> ranges, std::string url, int mirror = 0,
          SpanRun* raced = nullptr, std::int64_t tailFrom = -1);

  const std::vector<DownloadTask*> ranges;
  const std::string url;
  const int mirror;  // index of url among the download's addresses
  SpanRun* const raced;

  // One past the last byte the run may write when nothing is taken from it.
  std::int64_t end() const { return ranges.back()->writeEnd(); }
  bool isDuplicate() const { return raced != nullptr; }
  // A duplicate asking only for the range's bytes from startedAt on, while the raced run fetches
  // those before (its write limit).
  bool isTailShare() const { return isDuplicate() && tailFrom >= 0; }

  // Gives the ranges from ranges[index] on (those not handed off before) to the caller, when
  // the run is still open and has neither written nor been granted a byte of them: from then on
  // the run writes nothing there. Empty when that cannot be done. Supervising thread only.
  std::vector<DownloadTask*> handOff(std::size_t index, platform::NamedMutex& writeLock);
  // Index of the range the run's next received byte belongs to.
  std::size_t currentIndex() const;
  // Ends the run's writing at `at`, inside the range it is in and past what it has written, and
  // makes share (a tail share of this run starting at `at`) the run's: from then on the range's
  // status is left to whichever of the two ends last. False when that cannot be done.
  // Supervising thread only.
  bool shareTail(SpanRun& share, std::int64_t at, platform::NamedMutex& writeLock);

  // Guarded by the write lock (open and writeLimit are read without it to end a transfer early).
  std::atomic<bool> open{true};  // until the worker is done with the run
  std::int64_t handedOffAt = std::numeric_limits<std::int64_t>::max();
  std::int64_t writtenTo;                // one past the last byte the run has written
  std::atomic<std::int64_t> writeLimit;  // nothing at or past it is written
  SpanRun* tailShare = nullptr;          // the open tail share of the run's current range

  // Written by the worker, read by the supervising thread.
  std::atomic<std::int64_t> received;  // one past the last byte received (written or held)
  std::atomic<bool> ended{false};      // the worker is done: the ranges' statuses are set
  std::atomic<int> result{0};  // the transfer's libcurl code once ended; 0 also when it was ended
                               // on purpose (handed off, lost a race, stopped)

  const std::int64_t startedAt;  // where the request begins
  const std::int64_t tailFrom;   // of a tail share; -1 for any other run

  // Supervising thread only.
  Clock::time_point dispatched = Clock::now();
  // Seconds since the run was made, and the bytes it received per second over that time (its
  // request's pace; 0 before any time passed).
  double age(Clock::time_point now) const;
  double pace(Clock::time_point now) const;
  bool accounted = false;    // its figures went to its address
  int racers = 0;            // open duplicates of this run's current range
  bool raceStarted = false;  // one duplicate per run
  bool tailShared = false;   // one tail share per run
  std::int64_t lastReceived;
  Clock::time_point lastProgress = dispatched;  // when received last grew
};
