// Download workers, each fetching one range at a time into the shared output file, and their pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "download/libcurl_tool.h"
#include "download/thread.h"

class CDownloadThread : public CThread {
 public:
  // output is the pool's stream; reuseConnections keeps a connection cache across this worker's
  // successive transfers; spansEnding, when given and set, ends a spanning transfer at the end of
  // the range it is in.
  CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output, bool reuseConnections,
                  const std::atomic<bool>* spansEnding = nullptr);
  ~CDownloadThread() override;

  int run() override;
  std::FILE* output() const { return output_; }
  // The ranges of the current run's request in file order: the current task, then those linked
  // through SpanNext.
  const std::vector<DownloadTask*>& span() const { return span_; }
  bool spansEnding() const { return spansEnding_ && spansEnding_->load(); }

 private:
  std::FILE* output_;
  std::vector<DownloadTask*> span_;
  std::unique_ptr<CurlShare> connections_;
  const std::atomic<bool>* spansEnding_;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string localPath, bool reuseConnections = true);
  ~CDownloadThreadManager() override;

  int createThreads(int count) override;
  // Cuts the output file to length when it is longer: bytes past the end of the remote file are
  // left over from an earlier, different file.
  void trimOutput(std::int64_t length);
  // Running transfers stop at the end of their current range instead of going on through their
  // span: a stopping download then waits for one range per worker at most.
  void endSpans() { spansEnding_.store(true); }

 private:
  std::string localPath_;
  bool reuseConnections_;
  std::atomic<bool> spansEnding_{false};
  std::FILE* output_ = nullptr;
};
