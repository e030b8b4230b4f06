// Download workers, each fetching one range at a time into the shared output file, and their pool.
#pragma once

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
  // successive transfers; stream, when given, lets a whole-file answer fill the plan.
  CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output, bool reuseConnections,
                  WholeFileStream* stream = nullptr);
  ~CDownloadThread() override;

  int run() override;
  std::FILE* output() const { return output_; }
  WholeFileStream* wholeFileStream() const { return stream_; }
  // The ranges of the current run's request in file order: the current task, then those linked
  // through SpanNext.
  const std::vector<DownloadTask*>& span() const { return span_; }
  // The download is stopping: a spanning transfer ends at the end of the range it is in.
  bool stopping() const { return stream_ && stream_->stopping.load(); }

 private:
  std::FILE* output_;
  WholeFileStream* stream_;
  std::vector<DownloadTask*> span_;
  std::unique_ptr<CurlShare> connections_;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string localPath, bool reuseConnections = true,
                                  WholeFileStream* stream = nullptr);
  ~CDownloadThreadManager() override;

  int createThreads(int count) override;
  // Cuts the output file to length when it is longer: bytes past the end of the remote file are
  // left over from an earlier, different file.
  void trimOutput(std::int64_t length);

 private:
  std::string localPath_;
  bool reuseConnections_;
  WholeFileStream* stream_;
  std::FILE* output_ = nullptr;
};
