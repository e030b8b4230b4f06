#include "download/download_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diaglog/diagnostic_log.h"
#include "download/log_text.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t WriteAt(int fd, const char* data, std::size_t count, std::int64_t offset) {
  std::size_t written = 0;
  while (written < count) {
    const ssize_t n = pwrite(fd, data + written, count - written, offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// DownloadedPos after the bytes up to reached (excluded) are in the file. EndPos means complete,
// so a range that still lacks its last byte must not stop there: it stays one byte short, and
// the next attempt fetches that byte again along with the missing one.
std::int64_t AdvancedPosition(const DownloadTask& task, std::int64_t reached) {
  if (reached >= task.writeEnd()) return task.EndPos;
  if (reached == task.EndPos) return reached - 1;
  return reached;
}

void Advance(DownloadTask& task, std::int64_t reached) {
  const std::int64_t position =
      reached >= task.filledFrom ? task.EndPos : AdvancedPosition(task, reached);
  if (position > task.DownloadedPos.load()) task.DownloadedPos.store(position);
}

bool Locked(platform::WaitResult result) {
  return result == platform::WaitResult::Acquired || result == platform::WaitResult::Abandoned;
}

}  // namespace

CDownloadThread::CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output,
                                 CurlShare* share, WholeFileStream* stream, std::size_t slot)
    : CThread(writeMutex), output_(output), stream_(stream), share_(share), slot_(slot) {}

CDownloadThread::~CDownloadThread() { finish(); }

void CDownloadThread::takeRun() {
  DownloadTask* task = currentTask();
  if (nextRun_ && nextRun_->ranges.front() == task) {
    run_ = nextRun_;
  } else {
    ownRun_ = std::make_unique<SpanRun>(std::vector{task}, task->RemotePath);
    run_ = ownRun_.get();
  }
  nextRun_ = nullptr;
}

int CDownloadThread::run() {
  takeRun();
  DownloadTask* task = currentTask();
  if (!run_->isDuplicate() && task->isComplete()) {
    // Confirmed without a request.
    task->TaskStatus.store(TASK_FINISHED);
    run_->open.store(false);
    run_->ended.store(true);
    run_ = nullptr;
    return 1;
  }
  closeRun(transfer());
  return 1;
}

CURLcode CDownloadThread::transfer() {
  CLibcurlTool tool(share_);
  const DownloadTask& first = *run_->ranges.front();
  const std::int64_t to = run_->isDuplicate() ? first.EndPos : run_->ranges.back()->EndPos;
  const std::int64_t from = run_->isTailShare() ? run_->startedAt : first.DownloadedPos.load();
  return tool.httpDownloadContent(run_->url, from, to, this);
}

void CDownloadThread::closeRun(CURLcode result) {
  // Under the lock: a hand-off or a duplicate's claim either happened before, or fails now.
  const bool locked = Locked(writeMutex()->lock(kWriteLockWaitMs));
  run_->open.store(false);
  const std::int64_t handedOffAt = run_->handedOffAt;
  // A range shared between a run and its tail share is settled by whichever ends last.
  const DownloadTask* stillShared = nullptr;
  bool settlesShare = false;
  if (run_->isTailShare()) {
    if (run_->raced->open.load())
      run_->raced->tailShare = nullptr;
    else
      settlesShare = true;
  } else if (run_->tailShare) {
    stillShared = run_->tailShare->ranges.front();
  }
  if (locked) writeMutex()->unlock();
  if (run_->isDuplicate()) {
    run_->ranges.front()->RequestTimes.fetch_add(1);
    if (settlesShare) run_->ranges.front()->TaskStatus.store(TASK_ATTEMPTED);
  } else {
    // Each range counts the attempts that reached it: the first always, the others once bytes
    // arrived for them (they were untouched when handed out). Ranges handed off belong to the run
    // that took them.
    DownloadTask* first = run_->ranges.front();
    for (DownloadTask* member : run_->ranges)
      if (member->StartPos < handedOffAt && (member == first || !member->isUntouched()))
        member->RequestTimes.fetch_add(1);
    // From here on the supervising thread may hand these ranges out again.
    for (DownloadTask* member : run_->ranges)
      if (member->StartPos < handedOffAt && member != stillShared)
        member->TaskStatus.store(TASK_ATTEMPTED);
  }
  run_->result.store(result);
  run_->ended.store(true);  // last: from here on the supervising thread may free the run
  run_ = nullptr;
}

const DownloadTask& CDownloadThread::firstRange() const {
  return run_ ? *run_->ranges.front() : *currentTask();
}

void CDownloadThread::begin(std::int64_t from, std::int64_t) {
  if (!run_) takeRun();  // driven without run()
  from_ = next_ = from;
  current_ = 0;
  while (current_ + 1 < run_->ranges.size() && next_ >= run_->ranges[current_]->writeEnd())
    ++current_;
  streaming_ = ended_ = false;
  batched_ = 0;
  rangeBegan_ = Clock::now();
  // A duplicate holds the whole rest of its range until it knows it came first.
  const std::size_t room =
      run_->isDuplicate() ? static_cast<std::size_t>(run_->end() - from) : kBatchBytes;
  batch_.resize(room);
  run_->received.store(from);
}

bool CDownloadThread::acceptWholeFile(std::int64_t length) {
  const DownloadTask& task = firstRange();
  if (stream_ && task.ContentLength > 0) {
    if (length != task.ContentLength) {
      stream_->wrongLength.store(length);
      return false;
    }
    stream_->seen.store(true);
    if (run_->isDuplicate()) return false;
    bool idle = false;
    if (!stream_->running.compare_exchange_strong(idle, true)) return false;
    streaming_ = true;
    next_ = 0;
    return true;
  }
  // Without a plan to fill, the answer is usable as the bytes asked for when they are the file.
  const bool sameFile = task.ContentLength == 0 || length == task.ContentLength;
  return from_ == 0 && length > 0 && run_->end() >= length && sameFile;
}

std::size_t CDownloadThread::receive(const char* data, std::size_t count) {
  if (ended_) return 0;
  const Clock::time_point now = Clock::now();
  std::size_t taken = 0;
  if (streaming_) {
    while (taken < count) {
      if (batched_ == batch_.size() && !writeBatch()) return taken;
      const std::size_t take = std::min(count - taken, batch_.size() - batched_);
      batch(data + taken, take, now);
      taken += take;
    }
  } else if (run_->isDuplicate()) {
    taken = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), run_->end() - next_));
    std::memcpy(batch_.data() + (next_ - from_), data, taken);
    next_ += static_cast<std::int64_t>(taken);
    run_->received.store(next_);
    if (next_ == run_->end()) {
      claimRacedRange();
      ended_ = true;  // nothing more is wanted, whoever came first
    }
    return taken;
  } else {
    const std::int64_t limit = std::min(run_->end(), run_->writeLimit.load());
    while (taken < count) {
      if (next_ >= run_->ranges[current_]->writeEnd() && current_ + 1 < run_->ranges.size()) {
        // A stopping download ends the request at the end of the range it is in.
        if (stopping()) {
          ended_ = true;
          break;
        }
        ++current_;
        rangeBegan_ = now;
      }
      const std::int64_t rangeEnd = std::min(run_->ranges[current_]->writeEnd(), limit);
      if (next_ >= rangeEnd) {
        // Short of the request's end, the rest was taken over by another run: not an error.
        if (limit < run_->end()) ended_ = true;
        break;
      }
      if (batched_ == batch_.size() && !writeBatch()) return taken;
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::int64_t>({static_cast<std::int64_t>(count - taken), rangeEnd - next_,
                                  static_cast<std::int64_t>(batch_.size() - batched_)}));
      batch(data + taken, take, now);
      taken += take;
      // A completed range is written at once: it shows, and it cannot be lost to a cut.
      if (next_ == run_->ranges[current_]->writeEnd() && !writeBatch()) return taken;
    }
    run_->received.store(next_);
  }
  if (batched_ > 0 && now - batchBegan_ >= kBatchAge && !writeBatch()) return 0;
  if (taken < count && !ended_) logWriteError(*run_->ranges[current_], count, taken);
  return taken;
}

RangeReceiver::Ending CDownloadThread::poll() {
  if (ended_) return Ending::OnPurpose;
  // What arrived before a pause is written: it shows, and a duplicate request need not ask for it.
  const Clock::time_point now = Clock::now();
  if (batched_ > 0 && !run_->isDuplicate() && now - batchBegan_ >= kBatchAge && !writeBatch())
    return Ending::Failed;
  if (streaming_) return stopping() ? Ending::OnPurpose : Ending::None;
  if (run_->isDuplicate()) {
    // The raced run finished the range, or gave it up (it goes back to the queue). A tail share
    // outlives the raced run: that ends at the share's start.
    if (stopping() || (!run_->isTailShare() && !run_->raced->open.load()) ||
        run_->ranges.front()->isComplete())
      ended_ = true;
  } else {
    const std::int64_t limit = run_->writeLimit.load();
    if (next_ >= limit && limit < run_->end()) ended_ = true;
  }
  if (ended_) return Ending::OnPurpose;
  return now - rangeBegan_ >= kRangeTimeLimit ? Ending::TimedOut : Ending::None;
}

bool CDownloadThread::end() {
  bool written = true;
  if (run_->isDuplicate()) {
    // What a duplicate did not claim is dropped; its large batch goes too.
    batched_ = 0;
    std::vector<char>().swap(batch_);
  } else if (batched_ > 0) {
    written = writeBatch();
  }
  if (streaming_) stream_->running.store(false);
  run_->received.store(next_);
  return written;
}

void CDownloadThread::batch(const char* data, std::size_t count, Clock::time_point now) {
  if (batched_ == 0) batchBegan_ = now;
  std::memcpy(batch_.data() + batched_, data, count);
  batched_ += count;
  next_ += static_cast<std::int64_t>(count);
}

bool CDownloadThread::writeBatch() {
  const std::size_t count = batched_;
  batched_ = 0;
  const std::int64_t offset = next_ - static_cast<std::int64_t>(count);
  std::size_t handled = 0;
  if (Locked(writeMutex()->lock(kWriteLockWaitMs))) {
    handled = streaming_ ? writeStreamed(offset, batch_.data(), count)
                         : writeSpanned(offset, batch_.data(), count);
    writeMutex()->unlock();
  }
  if (handled == count) return true;
  // The caller ends the transfer: bytes past a gap must never be written.
  logWriteError(*run_->ranges[current_], count, handled);
  return false;
}

// The bytes of the run's request from offset on, each written at its own offset (not at a
// range's DownloadedPos, which stays one byte short while a range lacks only its last byte) and
// none at or past the run's write limit: those were taken over by another run and are dropped.
// Returns the bytes handled, written or dropped; fewer than count when a write failed.
std::size_t CDownloadThread::writeSpanned(std::int64_t offset, const char* data,
                                          std::size_t count) {
  const auto& ranges = run_->ranges;
  const std::int64_t usable = std::clamp<std::int64_t>(run_->writeLimit.load() - offset, 0,
                                                       static_cast<std::int64_t>(count));
  std::size_t index = 0;
  while (index + 1 < ranges.size() && offset >= ranges[index]->writeEnd()) ++index;
  std::size_t done = 0;
  while (static_cast<std::int64_t>(done) < usable) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    if (at >= ranges[index]->writeEnd()) {
      ++index;
      continue;
    }
    DownloadTask& task = *ranges[index];
    const std::size_t wanted = static_cast<std::size_t>(
        std::min(usable - static_cast<std::int64_t>(done), task.writeEnd() - at));
    const std::size_t written = WriteAt(fileno(output_), data + done, wanted, at);
    done += written;
    Advance(task, at + static_cast<std::int64_t>(written));
    run_->writtenTo = std::max(run_->writtenTo, at + static_cast<std::int64_t>(written));
    if (written < wanted) return done;
  }
  return count;
}

// Writes bytes of the whole-file stream across the ranges they fall in. A range's position never
// moves back: a new stream rewrites what an earlier one delivered.
std::size_t CDownloadThread::writeStreamed(std::int64_t offset, const char* data,
                                           std::size_t count) {
  const auto& tasks = *stream_->tasks;
  std::size_t done = 0;
  while (done < count && !tasks.empty()) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const std::size_t index =
        std::min<std::size_t>(static_cast<std::size_t>(at / kRangeSize), tasks.size() - 1);
    DownloadTask& task = *tasks[index];
    const std::int64_t room = task.writeEnd() - at;
    if (room <= 0) break;  // past the end of the file
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
    const std::size_t written = WriteAt(fileno(output_), data + done, wanted, at);
    Advance(task, at + static_cast<std::int64_t>(written));
    done += written;
    if (written < wanted) break;
  }
  return done;
}

void CDownloadThread::claimRacedRange() {
  DownloadTask& range = *run_->ranges.front();
  SpanRun& raced = *run_->raced;
  if (!Locked(writeMutex()->lock(kWriteLockWaitMs))) return;
  // The range is a tail share's alone while it is open: the raced run's end left it alone.
  if ((raced.open.load() || run_->isTailShare()) && !range.isComplete()) {
    // The raced run wrote up to here; the rest is this run's to write, and the raced run's no
    // more.
    const std::int64_t at = std::max(raced.writtenTo, from_);
    const auto count = static_cast<std::size_t>(next_ - at);
    const std::size_t written = WriteAt(fileno(output_), batch_.data() + (at - from_), count, at);
    if (written == count) {
      raced.writeLimit.store(std::min(raced.writeLimit.load(), at));
      if (raced.writtenTo >= at)
        Advance(range, next_);
      else  // a tail share ahead of the bytes before it: complete once those are in
        range.filledFrom = at;
    } else {
      logWriteError(range, count, written);
    }
  }
  writeMutex()->unlock();
}

void CDownloadThread::logWriteError(const DownloadTask& task, std::size_t received,
                                    std::size_t written) const {
  LOG(INFO) << " Thread: " << task.TaskId << AnsiText(" Write Error. Task id：") << task.TaskId
            << " Download to:" << task.DownloadedPos.load() << " Receive:" << received
            << " Write:" << written << " Task EndPos:" << task.EndPos;
}

CDownloadThreadManager::CDownloadThreadManager(std::string localPath,
                                               std::shared_ptr<ConnectionPool> connections,
                                               WholeFileStream* stream)
    : localPath_(std::move(localPath)), connections_(std::move(connections)), stream_(stream) {}

CDownloadThreadManager::~CDownloadThreadManager() {
  endWorkers();
  if (output_) std::fclose(output_);
}

int CDownloadThreadManager::createThreads(int count) {
  if (!output_) {
    // Never through a link someone placed at the name; a new file is created afresh. The
    // descriptor does not leak into the installer this process starts later.
    output_ = platform::OpenNoFollowStream(localPath_, "rb+");
    if (!output_ && errno == ENOENT) output_ = platform::OpenNoFollowStream(localPath_, "wb+x");
    if (!output_) return 0;
  }
  if (count <= 0) return 0;
  if (connections_ && !lease_)
    lease_ = ConnectionPool::lease(connections_, static_cast<std::size_t>(count));
  // Slot 0 ends on top of the idle stack: the first worker handed a run is the one whose
  // connection the size probe opened.
  for (int slot = count - 1; slot >= 0; --slot) {
    const auto index = static_cast<std::size_t>(slot);
    addWorker(
        std::make_unique<CDownloadThread>(&writeMutex_, output_, share(index), stream_, index));
  }
  return count;
}

int CDownloadThreadManager::dispatchRun(SpanRun* run) {
  auto* worker = static_cast<CDownloadThread*>(nextIdle());
  if (!worker) return 0;
  worker->setRun(run);
  return dispatchTask(run->ranges.front());
}

std::size_t CDownloadThreadManager::nextIdleSlot() const {
  return static_cast<const CDownloadThread*>(nextIdle())->slot();
}

CurlShare* CDownloadThreadManager::share(std::size_t slot) const {
  return lease_ ? lease_->share(slot) : nullptr;
}

void CDownloadThreadManager::trimOutput(std::int64_t length) {
  if (!output_) return;
  struct stat status;
  if (fstat(fileno(output_), &status) == 0 && status.st_size > length)
    (void)ftruncate(fileno(output_), length);
}
