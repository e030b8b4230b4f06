#include "download/span_run.h"

#include <algorithm>

SpanRun::SpanRun(std::vector<DownloadTask*> spanRanges, std::string address, int mirrorIndex,
                 SpanRun* racedRun)
    : ranges(std::move(spanRanges)),
      url(std::move(address)),
      mirror(mirrorIndex),
      raced(racedRun),
      writtenTo(ranges.front()->DownloadedPos.load()),
      writeLimit(ranges.back()->writeEnd()),
      received(writtenTo),
      startedAt(writtenTo),
      lastReceived(writtenTo) {}

std::vector<DownloadTask*> SpanRun::handOff(std::size_t index, platform::NamedMutex& writeLock) {
  if (index == 0 || index >= ranges.size() || isDuplicate()) return {};
  const std::int64_t cut = ranges[index]->StartPos;
  const platform::WaitResult locked = writeLock.lock(kWriteLockWaitMs);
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
  for (std::size_t i = index; i < ranges.size() && ranges[i]->StartPos < before; ++i)
    taken.push_back(ranges[i]);
  return taken;
}

std::size_t SpanRun::currentIndex() const {
  const std::int64_t next = received.load();
  std::size_t index = 0;
  while (index + 1 < ranges.size() && next >= ranges[index]->writeEnd()) ++index;
  return index;
}
