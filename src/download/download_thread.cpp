#include "download/download_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

CDownloadThread::CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output,
                                 bool reuseConnections, WholeFileStream* stream)
    : CThread(writeMutex),
      output_(output),
      stream_(stream),
      connections_(reuseConnections ? std::make_unique<CurlShare>() : nullptr) {}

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

CDownloadThreadManager::CDownloadThreadManager(std::string localPath, bool reuseConnections,
                                               WholeFileStream* stream)
    : localPath_(std::move(localPath)), reuseConnections_(reuseConnections), stream_(stream) {}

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
  for (int i = 0; i < count; ++i)
    addWorker(std::make_unique<CDownloadThread>(&writeMutex_, output_, reuseConnections_, stream_));
  return count < 0 ? 0 : count;
}

void CDownloadThreadManager::trimOutput(std::int64_t length) {
  if (!output_) return;
  struct stat status;
  if (fstat(fileno(output_), &status) == 0 && status.st_size > length)
    (void)ftruncate(fileno(output_), length);
}
