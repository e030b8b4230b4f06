// One byte range of a remote file, the unit of work of the download engine.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

enum TaskStatusValue : std::int32_t {
  TASK_NEW = 0,        // never handed out
  TASK_FINISHED = 1,   // the worker found DownloadedPos = EndPos
  TASK_ATTEMPTED = 2,  // one transfer ended, completion not yet confirmed
  TASK_RUNNING = 3,    // handed to a worker
};

inline constexpr std::int64_t kRangeSize = 1048576;

// Fields written by a worker while the supervising thread reads them (status, position, request
// count) are atomics, so a reader always sees a whole value.
struct DownloadTask {
  std::atomic<std::int32_t> TaskStatus{TASK_NEW};
  std::int32_t TaskId = 0;
  std::string RemotePath;
  std::string LocalPath;
  std::int64_t StartPos = 0;
  // Last byte of the range; for the last range of a file, the content length (one past the end).
  std::int64_t EndPos = 0;
  // Where the next received byte goes; equals EndPos exactly when the range is complete.
  std::atomic<std::int64_t> DownloadedPos{0};
  std::atomic<std::int32_t> RequestTimes{0};
  // Size of the whole file (not stored in the task file; 0 when unknown). It tells the last range,
  // whose EndPos is one past the end of the file, from the others.
  std::int64_t ContentLength = 0;
  // The range's bytes from here to its end are in the file already (a tail share fetched them):
  // the range is complete once DownloadedPos reaches it. Guarded by the output's write lock.
  std::int64_t filledFrom = std::numeric_limits<std::int64_t>::max();

  // One past the last byte this range owns.
  std::int64_t writeEnd() const {
    return ContentLength > 0 ? std::min(EndPos + 1, ContentLength) : EndPos + 1;
  }
  bool isComplete() const { return DownloadedPos.load() == EndPos; }
  bool isUntouched() const { return DownloadedPos.load() == StartPos; }
};

// A server that ignores Range answers every ranged request with the whole file. The first such
// answer becomes the one stream that fills every range in file order; the others are refused,
// and no range is handed out while the stream runs.
struct WholeFileStream {
  const std::vector<std::unique_ptr<DownloadTask>>* tasks = nullptr;  // the plan, in file order
  std::atomic<bool> seen{false};      // a whole-file answer arrived: the server ignores ranges
  std::atomic<bool> running{false};   // a transfer is the stream now
  std::atomic<bool> stopping{false};  // the download is stopping: the stream ends too
  // Length of a whole-file answer that does not match the plan's size, -1 while none came.
  std::atomic<std::int64_t> wrongLength{-1};
};
