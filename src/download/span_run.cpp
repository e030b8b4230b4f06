/*
 * Holds the bounds of one request and lets its work be moved elsewhere while it runs. handOff
 * gives up whole ranges at the end of the run, shareTail the rest of the current one; each tests
 * its conditions and lowers writeLimit within one hold of the write lock, so the worker cannot
 * write in between. When the lock cannot be had in time, nothing changes.
 */
#include "download/span_run.h"

#include <algorithm>

// ranges must not be empty. Members are set in the order of their declaration, so ranges has to
// stay declared before writtenTo, and writtenTo before the members copied from it.
SpanRun::SpanRun(std::vector<DownloadTask*> spanRanges, std::string address, int mirrorIndex,
                 SpanRun* racedRun, std::int64_t shareFrom)
    : ranges(std::move(spanRanges)),
      url(std::move(address)),
      mirror(mirrorIndex),
      raced(racedRun),
      writtenTo(shareFrom >= 0 ? shareFrom : ranges.front()->DownloadedPos.load()),
      writeLimit(ranges.back()->writeEnd()),
      received(writtenTo),
      startedAt(writtenTo),
      tailFrom(shareFrom),
      lastReceived(writtenTo) {}

std::vector<DownloadTask*> SpanRun::handOff(std::size_t index, platform::NamedMutex& writeLock) {
  if (index == 0 || index >= ranges.size() || isDuplicate()) return {};
  const std::int64_t cut = ranges[index]->StartPos;
  const platform::WaitResult locked = writeLock.lock(kWriteLockWaitMs);
  // Abandoned means the former owner ended without releasing the mutex; it is held now all the
  // same and must be unlocked.
  if (locked != platform::WaitResult::Acquired && locked != platform::WaitResult::Abandoned)
    return {};
  const std::int64_t before = handedOffAt;
  // The transfer may already hold bytes past the cut that it has not written: it drops them.
  const bool free = open.load() && cut < before && writtenTo <= cut && ranges[index]->isUntouched();
  if (free) {
    handedOffAt = cut;
    writeLimit.store(std::min(writeLimit.load(), cut));
  }
  writeLock.unlock();
  if (!free) return {};
  std::vector<DownloadTask*> taken;
  // Stops at the former cut. With ranges starting at 0, 100, 200 and 300, handOff(2) yields the
  // last two, and a later handOff(1) only the one at 100.
  for (std::size_t i = index; i < ranges.size() && ranges[i]->StartPos < before; ++i)
    taken.push_back(ranges[i]);
  return taken;
}

// With ranges ending at 100 and 200, 99 received gives index 0 and 100 gives index 1; the last
// index is also the answer past the end.
std::size_t SpanRun::currentIndex() const {
  const std::int64_t next = received.load();
  std::size_t index = 0;
  while (index + 1 < ranges.size() && next >= ranges[index]->writeEnd()) ++index;
  return index;
}

bool SpanRun::shareTail(SpanRun& share, std::int64_t at, platform::NamedMutex& writeLock) {
  if (isDuplicate()) return false;
  const std::size_t index = currentIndex();
  const DownloadTask& range = *ranges[index];
  const platform::WaitResult locked = writeLock.lock(kWriteLockWaitMs);
  if (locked != platform::WaitResult::Acquired && locked != platform::WaitResult::Abandoned)
    return false;
  // A later range still the run's would be cut off with the tail: only the last one is shared.
  const bool lastOwned = index + 1 == ranges.size() || ranges[index + 1]->StartPos >= handedOffAt;
  // The index was found before the lock was held, and the worker may have moved on since. Then
  // received has reached the range's end, which lies past `at`, and the test fails.
  const bool free = open.load() && tailShare == nullptr && lastOwned && writtenTo < at &&
                    received.load() < at && at < writeLimit.load() && at < range.writeEnd();
  if (free) {
    writeLimit.store(at);
    tailShare = &share;
  }
  writeLock.unlock();
  return free;
}

double SpanRun::age(Clock::time_point now) const {
  return std::chrono::duration<double>(now - dispatched).count();
}

// A run that began at 1000 and has received up to 5000 after 2 seconds gives 2000.
double SpanRun::pace(Clock::time_point now) const {
  const double seconds = age(now);
  return seconds > 0 ? static_cast<double>(received.load() - startedAt) / seconds : 0;
}
