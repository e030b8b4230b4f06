#include "download/downloader.h"

#include <algorithm>
#include <cmath>

#include "diaglog/diagnostic_log.h"
#include "download/log_text.h"
#include "platform/clock.h"

CDownloader::CDownloader(std::string remoteUrl, std::string localPath, std::string taskFilePath,
                         int workerCount, std::shared_ptr<ConnectionPool> connections,
                         const std::vector<std::string>& mirrors)
    : remoteUrl_(std::move(remoteUrl)),
      localPath_(std::move(localPath)),
      taskFilePath_(std::move(taskFilePath)),
      workerCount_(workerCount),
      taskManager_(remoteUrl_, localPath_, taskFilePath_),
      mirrors_(remoteUrl_, mirrors),
      threadManager_(localPath_, std::move(connections), &taskManager_.wholeFileStream()) {
  info_.updateTime = platform::GetTickCount();
  threadManager_.setIdleEvent(&wake_);
  supervisor_ = std::thread(&CDownloader::downloaderThread, this);
}

CDownloader::~CDownloader() {
  stop();
  waitForThread();
}

int CDownloader::downloadInit(const std::string& action) {
  if (threadManager_.createThreads(workerCount_) == 0) return ERR_INIT_THREADS;
  // The probes leave their connections to the workers that fetch from the same address.
  const auto slots = static_cast<std::size_t>(workerCount_);
  std::vector<CurlShare*> shares;
  for (std::size_t slot = 0; slot < std::min(slots, mirrors_.size()); ++slot)
    shares.push_back(threadManager_.share(slot));
  taskManager_.setProbeShare(shares.front());
  mirrors_.startProbes(shares);
  // Meanwhile every other worker opens its connection, each to the address its slot fetches
  // from: the first ranges then go out on open connections, not after ten handshakes.
  std::vector<std::pair<CurlShare*, std::string>> warmUps;
  for (std::size_t slot = shares.size(); slot < slots; ++slot)
    if (CurlShare* share = threadManager_.share(slot))
      warmUps.emplace_back(share, mirrors_.mirrors()[slot % mirrors_.size()].url);
  warmUp_ = std::make_unique<ConnectionWarmUp>(std::move(warmUps));
  const int result = taskManager_.loadDownloadTask(action);
  mirrors_.finishProbes(taskManager_.remoteUrl(), taskManager_.contentLength(),
                        taskManager_.probedVersion(), slots);
  // Each worker's first range waits for its own connection, for kWarmUpGrace from now at most.
  warmUp_->cutAfter(kWarmUpGrace);
  if (result != ERR_SUCCESS) {
    warmUp_.reset();
    LOG(INFO) << " [Error]: "
              << "error to loadDownloadTask";
    return result;
  }
  threadManager_.trimOutput(taskManager_.contentLength());
  started_.store(false);
  return ERR_SUCCESS;
}

int CDownloader::start() {
  setState(DOWNLOADER_RUN);
  return 1;
}

int CDownloader::stop() {
  // Ends a whole-file stream, and every span at the end of the range it is in.
  taskManager_.wholeFileStream().stopping.store(true);
  setState(DOWNLOADER_STOP);
  return 1;
}

void CDownloader::setState(DownloaderState state) {
  {
    // Under the record's lock, so that a waitForProgress between its check and its wait still
    // hears of it.
    std::lock_guard<std::mutex> lock(infoMutex_);
    state_.store(state);
  }
  infoChanged_.notify_all();
  wake_.set();
}

bool CDownloader::waitForThread(int timeoutMs) {
  std::unique_lock<std::mutex> lock(endMutex_);
  if (timeoutMs < 0)
    ended_.wait(lock, [this] { return threadEnded_; });
  else if (!ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return threadEnded_; }))
    return false;
  lock.unlock();
  std::lock_guard<std::mutex> joining(endMutex_);
  if (supervisor_.joinable()) supervisor_.join();
  return true;
}

DownloadInfo CDownloader::downloadInfo() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return info_;
}

bool CDownloader::waitForProgress(std::uint32_t seenUpdateTime, unsigned timeoutMs) const {
  std::unique_lock<std::mutex> lock(infoMutex_);
  return infoChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return info_.updateTime != seenUpdateTime || state_.load() == DOWNLOADER_STOP;
  });
}

void CDownloader::updateDownloadInfo() {
  const std::uint32_t now = platform::GetTickCount();
  const std::int64_t downloaded = taskManager_.getDownloadedSize();
  const std::uint32_t lastUpdate = downloadInfo().updateTime;
  if (now == lastUpdate) return;
  DownloadInfo next;
  next.updateTime = now;
  next.downloadedBytes = downloaded;
  // Unsigned difference: right across the tick counter's wrap.
  next.downloadTime = taskManager_.addDownloadTime(static_cast<std::uint32_t>(now - lastUpdate));
  const std::int64_t length = taskManager_.contentLength();
  next.percent =
      length == 0 ? 0 : std::trunc(static_cast<double>(downloaded) / length * 10000) / 100;
  next.requestCount = taskManager_.getTotalRequestTimes();
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    info_ = next;
  }
  infoChanged_.notify_all();
}

// Each pass waits for a worker to go idle or for the owner, at most one progress period: between
// events there is nothing to hand out, and the period keeps the progress record's clock going. The
// pass that completes the download stops it at once: every wait there would be the download's.
void CDownloader::downloaderThread() {
  const std::chrono::milliseconds period(kProgressPeriodMs);
  double saveCounter = 0;
  for (bool running = true; running;) {
    switch (state_.load()) {
      case DOWNLOADER_STOP:
        if (threadManager_.hasBusyThreads()) {
          threadManager_.recycleThreads();
          taskManager_.requeueTasks();
          updateDownloadInfo();
          wake_.waitFor(period);
        } else {
          running = false;
        }
        break;
      case DOWNLOADER_WAIT:
        wake_.wait();
        break;
      case DOWNLOADER_RUN:
        if (taskManager_.hasUnfinishedTasks() || threadManager_.hasBusyThreads()) {
          started_.store(true);
          threadManager_.recycleThreads();
          collectRuns();
          judgeMirrors();
          taskManager_.requeueTasks();
          updateDownloadInfo();
          // While one stream fills every range, a ranged request would only be refused.
          if (!taskManager_.wholeFileStream().running.load()) handOutWork();
          // After handing out: a save waits for the disk.
          if (downloadInfo().percent / 10 > saveCounter) {
            saveCounter += 1;
            taskManager_.saveTaskFile();
          }
          if (taskManager_.hasUnfinishedTasks() || threadManager_.hasBusyThreads())
            wake_.waitFor(period);
        } else {
          setState(DOWNLOADER_STOP);
          LOG(INFO) << " Download will stop";
        }
        break;
      default:
        break;
    }
  }
  finishDownload();
  collectRuns();
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    threadEnded_ = true;
  }
  ended_.notify_all();
}

void CDownloader::handOutWork() {
  while (threadManager_.hasIdleThreads()) {
    if (taskManager_.hasWaitingTasks())
      dispatch(takeSpan());
    else if (!takeOverRanges() && !raceLaggingRange() && !shareRunningTail())
      break;
  }
}

// Only the first range of a span may be partly fetched; a finished range goes alone (its run only
// confirms it).
std::vector<DownloadTask*> CDownloader::takeSpan() {
  const std::size_t idle = std::max<std::size_t>(threadManager_.idleCount(), 1);
  const std::size_t limit = (taskManager_.waitingCount() + idle - 1) / idle;
  std::vector<DownloadTask*> span{taskManager_.getTask()};
  while (span.size() < limit) {
    DownloadTask* next = taskManager_.peekTask();
    if (next && next->TaskId == span.front()->TaskId - 1 && span.front()->isUntouched() &&
        !next->isComplete()) {
      span.insert(span.begin(), next);
    } else if (next && next->TaskId == span.back()->TaskId + 1 && next->isUntouched() &&
               !span.back()->isComplete()) {
      span.push_back(next);
    } else {
      break;
    }
    taskManager_.getTask();
  }
  return span;
}

bool CDownloader::dispatch(std::vector<DownloadTask*> ranges, SpanRun* raced,
                           std::int64_t tailFrom) {
  const int mirror = mirrors_.mirrorOf(threadManager_.nextIdleSlot());
  auto run = std::make_unique<SpanRun>(std::move(ranges), mirrors_.address(mirror), mirror, raced,
                                       tailFrom);
  if (run->isTailShare()) {
    // Once only: a run whose tail could not be shared now is past sharing.
    raced->tailShared = true;
    if (!raced->shareTail(*run, tailFrom, threadManager_.writeMutex())) return false;
  } else if (raced) {
    raced->raceStarted = true;
  }
  if (raced) ++raced->racers;
  threadManager_.dispatchRun(run.get());
  runs_.push_back(std::move(run));
  return true;
}

// Ranges after the one a request is in are untouched (only the request itself would reach them);
// they are the candidates, as long as they are still the request's.
bool CDownloader::takeOverRanges() {
  SpanRun* victim = nullptr;
  std::size_t victimFirst = 0, victimCount = 0;
  for (const auto& run : runs_) {
    if (run->ended.load() || !run->open.load() || run->isDuplicate()) continue;
    const std::size_t first = run->currentIndex() + 1;
    std::size_t count = 0;
    while (first + count < run->ranges.size() &&
           run->ranges[first + count]->StartPos < run->handedOffAt)
      ++count;
    if (count > victimCount) {
      victim = run.get();
      victimFirst = first;
      victimCount = count;
    }
  }
  if (!victim) return false;
  // The later half: the request keeps streaming the earlier one without a pause.
  std::vector<DownloadTask*> taken =
      victim->handOff(victimFirst + victimCount / 2, threadManager_.writeMutex());
  if (taken.empty()) return false;
  LOG(INFO) << " Ranges taken over: " << taken.front()->TaskId << "-" << taken.back()->TaskId;
  dispatch(std::move(taken));
  return true;
}

bool CDownloader::lags(const SpanRun& run, SpanRun::Clock::time_point now) const {
  if (now - run.lastProgress >= kLagSilence) return true;
  // The pace over the whole request: servers that cap a connection send in bursts.
  const double best = mirrors_.bestRate();
  if (run.age(now) < std::chrono::duration<double>(kLagSilence).count() || best <= 0) return false;
  const double pace = run.pace(now);
  const DownloadTask& range = *run.ranges[run.currentIndex()];
  const double left = static_cast<double>(range.writeEnd() - run.received.load());
  return pace * kLagFactor < best &&
         left > std::chrono::duration<double>(kLagSilence).count() * std::max(pace, 1.0);
}

bool CDownloader::raceLaggingRange() {
  const auto now = SpanRun::Clock::now();
  SpanRun* slowest = nullptr;
  double slowestLeft = 0;
  for (const auto& run : runs_) {
    if (run->ended.load() || !run->open.load() || run->isDuplicate() || run->raceStarted) continue;
    const DownloadTask& range = *run->ranges[run->currentIndex()];
    if (range.isComplete() || !lags(*run, now)) continue;
    // Seconds still needed at the request's pace (none: as if it never ends).
    const double left = static_cast<double>(range.writeEnd() - run->received.load()) /
                        std::max(run->pace(now), 1.0);
    if (!slowest || left > slowestLeft) {
      slowest = run.get();
      slowestLeft = left;
    }
  }
  if (!slowest) return false;
  DownloadTask* range = slowest->ranges[slowest->currentIndex()];
  LOG(INFO) << " Range " << range->TaskId << " lags: asked again from "
            << range->DownloadedPos.load();
  dispatch({range}, slowest);
  return true;
}

bool CDownloader::shareRunningTail() {
  const auto now = SpanRun::Clock::now();
  const double after = std::chrono::duration<double>(kTailShareAfter).count();
  struct Candidate {
    SpanRun* run;
    std::int64_t received;
    double pace;
  };
  std::vector<Candidate> candidates;
  double best = mirrors_.bestRate();
  for (const auto& run : runs_) {
    if (run->ended.load() || !run->open.load() || run->isDuplicate()) continue;
    // A pace only shows after a while.
    if (run->age(now) < after) continue;
    const std::int64_t received = run->received.load();
    const double pace = run->pace(now);
    best = std::max(best, pace);
    // A request that has gone silent is raced instead.
    if (!run->raceStarted && !run->tailShared && now - run->lastProgress < kLagSilence)
      candidates.push_back({run.get(), received, pace});
  }
  SpanRun* chosen = nullptr;
  DownloadTask* chosenRange = nullptr;
  std::int64_t chosenAt = 0;
  double chosenSeconds = after;
  for (const Candidate& candidate : candidates) {
    const SpanRun& run = *candidate.run;
    // A request far behind the others is raced instead.
    if (candidate.pace <= 0 || candidate.pace * kLagFactor < best) continue;
    // Only a run's last range is shared: the share would cut off the ranges after it.
    const std::size_t index = run.currentIndex();
    if (index + 1 < run.ranges.size() && run.ranges[index + 1]->StartPos < run.handedOffAt)
      continue;
    DownloadTask* range = run.ranges[index];
    const std::int64_t left =
        std::min(range->writeEnd(), run.writeLimit.load()) - candidate.received;
    const double seconds = static_cast<double>(left) / candidate.pace;
    if (left >= 2 * kMinTailShare && seconds > chosenSeconds) {
      chosen = candidate.run;
      chosenRange = range;
      chosenAt = candidate.received + left / 2;
      chosenSeconds = seconds;
    }
  }
  if (!chosen || !dispatch({chosenRange}, chosen, chosenAt)) return false;
  LOG(INFO) << " Range " << chosenRange->TaskId << " shared from " << chosenAt;
  return true;
}

void CDownloader::collectRuns() {
  const auto now = SpanRun::Clock::now();
  for (auto it = runs_.begin(); it != runs_.end();) {
    SpanRun& run = **it;
    if (!run.ended.load()) {
      const std::int64_t received = run.received.load();
      if (received != run.lastReceived) {
        run.lastReceived = received;
        run.lastProgress = now;
      }
      ++it;
      continue;
    }
    if (!run.accounted) {
      mirrors_.account(run, now);
      if (run.raced) --run.raced->racers;
      run.accounted = true;
    }
    it = run.racers == 0 ? runs_.erase(it) : std::next(it);
  }
}

void CDownloader::judgeMirrors() {
  if (mirrors_.size() < 2) return;
  for (int mirror : mirrors_.judge(runs_, SpanRun::Clock::now())) {
    for (const auto& run : runs_) {
      if (run->mirror != mirror || run->ended.load() || run->isDuplicate()) continue;
      // Back to the queue, for the addresses still in use.
      for (DownloadTask* range : run->handOff(run->currentIndex() + 1, threadManager_.writeMutex()))
        range->TaskStatus.store(TASK_ATTEMPTED);
    }
  }
}

void CDownloader::finishDownload() {
  if (!taskManager_.isAllTaskFinished()) {
    LOG(INFO) << " Stopping Download,"
              << "Mission Failed";
    taskManager_.saveTaskFile();
  }
  threadManager_.stopAll();
  warmUp_.reset();
  updateDownloadInfo();
  LOG(INFO) << " Stopping Download,"
            << "Update DownloadInfo";
  taskManager_.saveTaskFile();
  LOG(INFO) << AnsiText(" Download Stopped！");
}
