// Downloads one remote file to one local path with a pool of workers, resumably.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "download/download_task_manager.h"
#include "download/download_thread.h"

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

  // Starts the supervising thread at once; it waits until start(). reuseConnections lets each
  // worker keep its connections from one range to the next.
  CDownloader(std::string remoteUrl, std::string localPath, std::string taskFilePath,
              int workerCount, bool reuseConnections = true);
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

 private:
  void downloaderThread();
  DownloadTask* takeSpan();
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
  CDownloadThreadManager threadManager_;

  std::mutex endMutex_;
  std::condition_variable ended_;
  bool threadEnded_ = false;
  std::thread supervisor_;  // last: starts once everything above exists
};
