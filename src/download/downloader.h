// Downloads one remote file to one local path with a pool of workers, resumably.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_task_manager.h"
#include "download/download_thread.h"
#include "download/mirror_set.h"

// The progress record a downloader publishes.
struct DownloadInfo {
  std::uint32_t updateTime = 0;      // tick count of the last update
  std::int64_t downloadedBytes = 0;  // bytes written to the output, never more than the file has
  double percent = 0;                // truncated to two decimals
  std::int64_t downloadTime = 0;     // milliseconds, over every run of this file
  std::int32_t requestCount = 0;

  // Bytes per second, a multiple of 1000 (the division comes first).
  std::int64_t getAverageSpeed() const {
    return downloadTime == 0 ? 0 : downloadedBytes / downloadTime * 1000;
  }
};

enum DownloaderState : std::int32_t {
  DOWNLOADER_STOP = 0,
  DOWNLOADER_RUN = 1,
  DOWNLOADER_WAIT = 2
};

class CDownloader {
 public:
  // While running, the progress record is published at least this often (and at once when a
  // worker finishes a run): the stall, speed and task-file rules read its update time.
  static constexpr unsigned kProgressPeriodMs = 50;

  // A range lags when its request has received nothing for this long...
  static constexpr auto kLagSilence = std::chrono::seconds(2);
  // ...or, open at least that long, has moved at less than the best address's rate per
  // connection divided by this and still needs more than kLagSilence at that pace.
  static constexpr double kLagFactor = 4;
  // A range whose request keeps pace with the others is shared with an idle worker when it still
  // needs this long at that pace, and has at least twice kMinTailShare left; a request's pace is
  // taken once it is this old.
  static constexpr auto kTailShareAfter = std::chrono::milliseconds(250);
  static constexpr std::int64_t kMinTailShare = 64 * 1024;
  // How long a worker waits for the connection it opened while the size was probed, once the plan
  // is ready: one that lost a packet waits for a retransmission (200 ms at least), and the worker
  // does better opening another.
  static constexpr std::chrono::milliseconds kWarmUpGrace{100};

  // Starts the supervising thread at once; it waits until start(). connections keeps each
  // worker's connections and TLS sessions from one transfer to the next, also across downloads
  // that use the same pool (null: a fresh connection per transfer). mirrors: other addresses of
  // the same file to fetch ranges from as well.
  CDownloader(std::string remoteUrl, std::string localPath, std::string taskFilePath,
              int workerCount,
              std::shared_ptr<ConnectionPool> connections = std::make_shared<ConnectionPool>(),
              const std::vector<std::string>& mirrors = {});
  // Stops the download and waits for the supervising thread if the owner has not.
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  int downloadInit(const std::string& action);
  int start();
  int stop();
  void updateDownloadInfo();

  // Waits for the supervising thread to end; timeoutMs < 0 waits forever. True when it has ended.
  bool waitForThread(int timeoutMs = -1);

  DownloadInfo downloadInfo() const;
  // Waits until a progress record newer than the one updated at seenUpdateTime is published or
  // the state is Stop, at most timeoutMs. True unless the time-out passed.
  bool waitForProgress(std::uint32_t seenUpdateTime, unsigned timeoutMs) const;
  bool started() const { return started_.load(); }
  DownloaderState state() const { return static_cast<DownloaderState>(state_.load()); }
  // The plan; read it on the owner's thread after downloadInit.
  const CDownloadTaskManager& taskManager() const { return taskManager_; }
  // The addresses and what each delivered; read it once the supervising thread has ended.
  const std::vector<MirrorSet::Mirror>& mirrors() const { return mirrors_.mirrors(); }

 private:
  void downloaderThread();
  // Keeps every idle worker busy: with waiting ranges, then with ranges taken over from a running
  // request, then with a second request for a range that lags, then with the later half of a
  // range still being fetched.
  void handOutWork();
  // The next waiting range and the waiting ranges next to it, for one request: a worker then
  // streams them without a round trip between ranges. The span is the waiting ranges' share of
  // one idle worker.
  std::vector<DownloadTask*> takeSpan();
  // Gives the idle worker on top of the stack a run of these ranges: a duplicate of raced's
  // current range when raced is set, a tail share of it from tailFrom when that is set too.
  // False when the tail could not be shared.
  bool dispatch(std::vector<DownloadTask*> ranges, SpanRun* raced = nullptr,
                std::int64_t tailFrom = -1);
  // Takes the later half of the untouched ranges of the open request that has the most, for an
  // idle worker. False when none has any.
  bool takeOverRanges();
  // Asks again, on an idle worker, for the rest of the range that lags furthest behind. False
  // when none lags.
  bool raceLaggingRange();
  bool lags(const SpanRun& run, SpanRun::Clock::time_point now) const;
  // Asks, on an idle worker, for the later half of what is left of the range that needs the most
  // time, when its request keeps pace (tail share). False when no range is worth it.
  bool shareRunningTail();
  // Counts the runs that ended, frees those nothing refers to, notes when the others last
  // received a byte.
  void collectRuns();
  // Drops mirrors that fail or are much slower; their requests end after the range they are in.
  void judgeMirrors();
  void finishDownload();
  void setState(DownloaderState state);

  const std::string remoteUrl_;
  const std::string localPath_;
  const std::string taskFilePath_;
  const int workerCount_;
  std::atomic<std::int32_t> state_{DOWNLOADER_WAIT};
  std::atomic<bool> started_{false};

  mutable std::mutex infoMutex_;
  mutable std::condition_variable infoChanged_;  // a new record, or the state changed
  DownloadInfo info_;

  // Wakes the supervising thread: a worker went idle, or the owner started or stopped it.
  AutoResetEvent wake_;  // before the pool: its workers use it until they end
  CDownloadTaskManager taskManager_;
  MirrorSet mirrors_;
  std::list<std::unique_ptr<SpanRun>>
      runs_;  // before the pool: its workers use them until they end
  CDownloadThreadManager threadManager_;
  // The connections the workers open while the size is probed; after the pool, whose shares it
  // holds until they are open.
  std::unique_ptr<ConnectionWarmUp> warmUp_;

  std::mutex endMutex_;
  std::condition_variable ended_;
  bool threadEnded_ = false;
  std::thread supervisor_;  // last: starts once everything above exists
};
