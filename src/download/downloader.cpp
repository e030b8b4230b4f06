#include "download/downloader.h"

#include <algorithm>
#include <cmath>

#include "diaglog/diagnostic_log.h"
#include "download/log_text.h"
#include "platform/clock.h"

namespace {
constexpr std::uint32_t kStopPauseMs = 100;
// A span never grows past this many ranges, nor past a share of what waits that leaves every
// worker about two spans: the last spans to finish stay short.
constexpr std::size_t kMaxSpanRanges = 16;
constexpr std::size_t kSpansPerWorker = 2;
}  // namespace

CDownloader::CDownloader(std::string remoteUrl, std::string localPath, std::string taskFilePath,
                         int workerCount, bool reuseConnections)
    : remoteUrl_(std::move(remoteUrl)),
      localPath_(std::move(localPath)),
      taskFilePath_(std::move(taskFilePath)),
      workerCount_(workerCount),
      taskManager_(remoteUrl_, localPath_, taskFilePath_),
      threadManager_(localPath_, reuseConnections, &taskManager_.wholeFileStream()) {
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
  const int result = taskManager_.loadDownloadTask(action);
  if (result != ERR_SUCCESS) {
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
// events there is nothing to hand out, and the period keeps the progress record's clock going.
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
        if (downloadInfo().percent / 10 > saveCounter) {
          saveCounter += 1;
          taskManager_.saveTaskFile();
        }
        if (taskManager_.hasUnfinishedTasks() || threadManager_.hasBusyThreads()) {
          started_.store(true);
          threadManager_.recycleThreads();
          taskManager_.requeueTasks();
          updateDownloadInfo();
          // While one stream fills every range, a ranged request would only be refused.
          while (!taskManager_.wholeFileStream().running.load() && taskManager_.hasWaitingTasks() &&
                 threadManager_.hasIdleThreads())
            threadManager_.dispatchTask(takeSpan());
          wake_.waitFor(period);
        } else {
          setState(DOWNLOADER_STOP);
          platform::SleepMs(kStopPauseMs);
          LOG(INFO) << " Download will stop";
        }
        break;
      default:
        break;
    }
  }
  finishDownload();
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    threadEnded_ = true;
  }
  ended_.notify_all();
}

// Takes the next waiting range and the consecutive waiting ranges next to it, linked through
// SpanNext in file order, for one request: a worker then streams them without a round trip between
// ranges. Only the first range of a span may be partly fetched; a finished range goes alone (its
// run only confirms it). Returns the first range of the span.
DownloadTask* CDownloader::takeSpan() {
  const std::size_t share = taskManager_.waitingCount() /
                            (kSpansPerWorker * static_cast<std::size_t>(std::max(workerCount_, 1)));
  const std::size_t limit = std::clamp<std::size_t>(share, 1, kMaxSpanRanges);
  DownloadTask* first = taskManager_.getTask();
  first->SpanNext = nullptr;
  DownloadTask* last = first;
  for (std::size_t length = 1; length < limit; ++length) {
    DownloadTask* next = taskManager_.peekTask();
    if (next && next->TaskId == first->TaskId - 1 && first->isUntouched() && !next->isComplete()) {
      next->SpanNext = first;
      first = next;
    } else if (next && next->TaskId == last->TaskId + 1 && next->isUntouched() &&
               !last->isComplete()) {
      next->SpanNext = nullptr;
      last->SpanNext = next;
      last = next;
    } else {
      break;
    }
    taskManager_.getTask();
  }
  return first;
}

void CDownloader::finishDownload() {
  if (!taskManager_.isAllTaskFinished()) {
    LOG(INFO) << " Stopping Download,"
              << "Mission Failed";
    taskManager_.saveTaskFile();
  }
  threadManager_.stopAll();
  updateDownloadInfo();
  LOG(INFO) << " Stopping Download,"
            << "Update DownloadInfo";
  taskManager_.saveTaskFile();
  LOG(INFO) << AnsiText(" Download Stopped！");
}
