// Download workers, each fetching one range at a time into the shared output file, and their pool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "download/libcurl_tool.h"
#include "download/thread.h"

class CDownloadThread : public CThread {
 public:
  // output is the pool's stream; reuseConnections keeps a connection cache across this worker's
  // successive transfers.
  CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output, bool reuseConnections);
  ~CDownloadThread() override;

  int run() override;
  std::FILE* output() const { return output_; }

 private:
  std::FILE* output_;
  std::unique_ptr<CurlShare> connections_;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(std::string localPath, bool reuseConnections = true);
  ~CDownloadThreadManager() override;

  int createThreads(int count) override;
  // Cuts the output file to length when it is longer: bytes past the end of the remote file are
  // left over from an earlier, different file.
  void trimOutput(std::int64_t length);

 private:
  std::string localPath_;
  bool reuseConnections_;
  std::FILE* output_ = nullptr;
};
