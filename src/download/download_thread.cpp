#include "download/download_thread.h"

#include <sys/stat.h>
#include <unistd.h>

CDownloadThread::CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output,
                                 bool reuseConnections, const std::atomic<bool>* spansEnding)
    : CThread(writeMutex),
      output_(output),
      connections_(reuseConnections ? std::make_unique<CurlShare>() : nullptr),
      spansEnding_(spansEnding) {}

CDownloadThread::~CDownloadThread() { finish(); }

int CDownloadThread::run() {
  DownloadTask* task = currentTask();
  span_.clear();
  for (DownloadTask* next = task; next; next = next->SpanNext) span_.push_back(next);
  CLibcurlTool tool(connections_.get());
  if (task->isComplete()) {
    task->TaskStatus.store(TASK_FINISHED);
  } else {
    tool.httpDownloadContent(task->RemotePath, task->DownloadedPos.load(), span_.back()->EndPos,
                             this);
    // Each range counts the attempts that reached it: the first always, the others once bytes
    // arrived for them (they were untouched when handed out).
    for (DownloadTask* member : span_) {
      if (member == task || !member->isUntouched()) member->RequestTimes.fetch_add(1);
    }
    // Last: from here on the supervising thread may hand these ranges out again.
    for (DownloadTask* member : span_) member->TaskStatus.store(TASK_ATTEMPTED);
  }
  return 1;
}

CDownloadThreadManager::CDownloadThreadManager(std::string localPath, bool reuseConnections)
    : localPath_(std::move(localPath)), reuseConnections_(reuseConnections) {}

CDownloadThreadManager::~CDownloadThreadManager() {
  endWorkers();
  if (output_) std::fclose(output_);
}

int CDownloadThreadManager::createThreads(int count) {
  if (!output_) {
    // "e": the descriptor must not leak into the installer this process starts later.
    output_ = std::fopen(localPath_.c_str(), "rb+e");
    if (!output_) output_ = std::fopen(localPath_.c_str(), "wb+e");
    if (!output_) return 0;
  }
  for (int i = 0; i < count; ++i)
    addWorker(
        std::make_unique<CDownloadThread>(&writeMutex_, output_, reuseConnections_, &spansEnding_));
  return count < 0 ? 0 : count;
}

void CDownloadThreadManager::trimOutput(std::int64_t length) {
  if (!output_) return;
  struct stat status;
  if (fstat(fileno(output_), &status) == 0 && status.st_size > length)
    (void)ftruncate(fileno(output_), length);
}
