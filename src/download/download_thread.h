// Download workers, each running one ranged transfer at a time into the shared output file, and
// their pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "download/libcurl_tool.h"
#include "download/range_receiver.h"
#include "download/span_run.h"
#include "download/thread.h"

class CDownloadThread : public CThread, public RangeReceiver {
 public:
  // output is the pool's stream; share (may be null) keeps this worker's connections and TLS
  // sessions from one transfer to the next; stream, when given, lets a whole-file answer fill
  // the plan.
  CDownloadThread(platform::NamedMutex* writeMutex, std::FILE* output, CurlShare* share,
                  WholeFileStream* stream = nullptr, std::size_t slot = 0);
  ~CDownloadThread() override;

  // The run the next task is part of; set before the task is assigned. Without one, the task is
  // fetched alone from its RemotePath.
  void setRun(SpanRun* run) { nextRun_ = run; }
  int run() override;
  // The worker's place in its pool, which names its connection slot.
  std::size_t slot() const { return slot_; }
  std::FILE* output() const { return output_; }

  // RangeReceiver: the bytes of the current run's request, written at their own offsets while
  // holding the write mutex, a batch at a time.
  const DownloadTask& firstRange() const override;
  void begin(std::int64_t from, std::int64_t to) override;
  bool acceptWholeFile(std::int64_t length) override;
  std::size_t receive(const char* data, std::size_t count) override;
  Ending poll() override;
  bool end() override;

  // A batch is written once it holds this much, once its oldest byte is this old, and when it
  // completes a range.
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  static constexpr auto kBatchAge = std::chrono::milliseconds(100);
  // Each range of a request has this long from when the answer reaches it.
  static constexpr auto kRangeTimeLimit = std::chrono::seconds(10);

 private:
  // Makes the run set for the current task, or one of the task alone, the current run.
  void takeRun();
  // Runs the transfer of run_; returns its result.
  CURLcode transfer();
  // Sets the statuses and request counts of the run's ranges once its transfer has ended.
  void closeRun(CURLcode result);
  bool stopping() const { return stream_ && stream_->stopping.load(); }
  // Adds received bytes to the batch (there is room).
  void batch(const char* data, std::size_t count, std::chrono::steady_clock::time_point now);
  // Writes the batch, within the run's bounds; false when a write failed.
  bool writeBatch();
  std::size_t writeSpanned(std::int64_t offset, const char* data, std::size_t count);
  std::size_t writeStreamed(std::int64_t offset, const char* data, std::size_t count);
  // A duplicate that holds the rest of the raced range: writes what the raced run has not, and
  // ends that run, unless the raced run finished the range first or gave it up.
  void claimRacedRange();
  void logWriteError(const DownloadTask& task, std::size_t received, std::size_t written) const;

  std::FILE* output_;
  WholeFileStream* stream_;
  CurlShare* share_;
  std::size_t slot_;

  SpanRun* nextRun_ = nullptr;
  SpanRun* run_ = nullptr;
  std::unique_ptr<SpanRun> ownRun_;  // the run of a task assigned without one

  // The current transfer.
  std::int64_t from_ = 0;
  std::int64_t next_ = 0;    // offset of the next byte received
  std::size_t current_ = 0;  // index in run_->ranges of the range next_ belongs to
  bool streaming_ = false;   // the answer is the whole-file stream
  bool ended_ = false;       // ended on purpose
  std::chrono::steady_clock::time_point rangeBegan_;
  std::vector<char> batch_;  // the last batched_ bytes received, not yet written
  std::size_t batched_ = 0;
  std::chrono::steady_clock::time_point batchBegan_;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  // connections: where the workers keep their connections (a slot each); null opens a fresh
  // connection for every transfer.
  explicit CDownloadThreadManager(
      std::string localPath,
      std::shared_ptr<ConnectionPool> connections = std::make_shared<ConnectionPool>(),
      WholeFileStream* stream = nullptr);
  ~CDownloadThreadManager() override;

  int createThreads(int count) override;
  // Hands run to the worker on top of the idle stack, as dispatchTask would; 0 when none is idle.
  int dispatchRun(SpanRun* run);
  // The slot of the worker dispatchRun would take next; only while one is idle.
  std::size_t nextIdleSlot() const;
  // The share of the worker in the given slot (the size probe uses the first), null when the
  // workers open fresh connections.
  CurlShare* share(std::size_t slot) const;
  platform::NamedMutex& writeMutex() { return writeMutex_; }
  // Cuts the output file to length when it is longer: bytes past the end of the remote file are
  // left over from an earlier, different file.
  void trimOutput(std::int64_t length);

 private:
  std::string localPath_;
  std::shared_ptr<ConnectionPool> connections_;
  std::unique_ptr<ConnectionPool::Lease> lease_;
  WholeFileStream* stream_;
  std::FILE* output_ = nullptr;
};
