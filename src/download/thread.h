// Worker threads that sleep until they are handed one task, and the pool that owns them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download/download_task.h"
#include "platform/sync.h"

enum ThreadState : std::int32_t { THREAD_EXIT = 0, THREAD_WORK = 1, THREAD_IDLE = 2 };

// An anonymous auto-reset event: set() releases one wait (now or the next one), then resets.
class AutoResetEvent {
 public:
  void set();
  void wait();
  // False when the time-out passed without a set().
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  bool set_ = false;
};

class CThread {
 public:
  explicit CThread(platform::NamedMutex* writeMutex = nullptr);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // One unit of work on the current task.
  virtual int run();

  int start();
  int assignTask(DownloadTask* task);
  ThreadState state() const { return static_cast<ThreadState>(state_.load()); }
  // Makes the worker leave its loop: at once when idle, after its current run when busy.
  void requestExit();
  // requestExit, then waits for the thread to end. The owner calls it before destroying a derived
  // worker, so run() never executes on a half-destroyed object.
  void finish();

  DownloadTask* currentTask() const { return task_; }
  platform::NamedMutex* writeMutex() const { return writeMutex_; }
  // Set each time this worker goes idle after a run; set it before start().
  void setIdleEvent(AutoResetEvent* event) { idleEvent_ = event; }

 private:
  void workerLoop();

  std::thread thread_;
  std::atomic<std::int32_t> state_{THREAD_IDLE};
  DownloadTask* task_ = nullptr;  // published to the worker by the store of THREAD_WORK
  platform::NamedMutex* writeMutex_;
  AutoResetEvent wake_;
  AutoResetEvent* idleEvent_ = nullptr;
};

class CThreadManager {
 public:
  CThreadManager();
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  virtual int createThreads(int count);

  int dispatchTask(DownloadTask* task);
  void recycleThreads();
  int stopAll();
  bool hasBusyThreads() const { return !busy_.empty(); }
  bool hasIdleThreads() const { return !idle_.empty(); }
  std::size_t idleCount() const { return idle_.size(); }
  // Every worker created from now on sets event when it goes idle, so that whoever hands out work
  // can wait for that instead of polling. The event must outlive the workers.
  void setIdleEvent(AutoResetEvent* event) { idleEvent_ = event; }

 protected:
  // Starts the worker and pushes it on the idle stack; the pool owns it from then on.
  void addWorker(std::unique_ptr<CThread> worker);
  // The worker dispatchTask would take next, null when none is idle.
  CThread* nextIdle() const { return idle_.empty() ? nullptr : idle_.back(); }
  // Ends every worker thread and frees the workers. Derived pools call it before releasing what
  // their workers use.
  void endWorkers();

  platform::NamedMutex writeMutex_;

 private:
  std::vector<std::unique_ptr<CThread>> workers_;
  std::vector<CThread*> idle_;  // stack: back() is the top
  std::list<CThread*> busy_;    // in hand-out order
  AutoResetEvent* idleEvent_ = nullptr;
};
