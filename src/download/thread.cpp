/*
 * Runs each worker as a small state machine: the owner stores a state and sets the wake event, and
 * workerLoop reads the state again after each wake-up. The pool moves workers from the idle stack
 * to the busy list in dispatchTask. They come back only through recycleThreads, which the thread
 * that hands out work has to call.
 */
#include "download/thread.h"

void AutoResetEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  signalled_.notify_one();
}

void AutoResetEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  signalled_.wait(lock, [this] { return set_; });
  set_ = false;
}

bool AutoResetEvent::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!signalled_.wait_for(lock, timeout, [this] { return set_; })) return false;
  set_ = false;
  return true;
}

CThread::CThread(platform::NamedMutex* writeMutex) : writeMutex_(writeMutex) {}

CThread::~CThread() { finish(); }

int CThread::run() { return 1; }

int CThread::start() {
  thread_ = std::thread(&CThread::workerLoop, this);
  return 1;
}

int CThread::assignTask(DownloadTask* task) {
  task_ = task;
  state_.store(THREAD_WORK);
  // The event comes after the state: woken earlier, the worker could still read THREAD_IDLE and
  // sleep with the signal used up.
  wake_.set();
  return 1;
}

void CThread::requestExit() {
  state_.store(THREAD_EXIT);
  wake_.set();
}

void CThread::finish() {
  // A thread never started or already joined is skipped, so the destructor may follow an explicit
  // finish.
  if (!thread_.joinable()) return;
  requestExit();
  thread_.join();
}

void CThread::workerLoop() {
  for (;;) {
    switch (state_.load()) {
      case THREAD_IDLE:
        // A signal left from a state already handled costs one extra turn, after which the worker
        // sleeps again.
        wake_.wait();
        break;
      case THREAD_EXIT:
        return;
      case THREAD_WORK: {
        run();
        // An exit requested during the run wins over going idle.
        std::int32_t expected = THREAD_WORK;
        // The state is idle before the event is set, so recycleThreads finds this worker once the
        // waiter wakes.
        if (state_.compare_exchange_strong(expected, THREAD_IDLE) && idleEvent_) idleEvent_->set();
        break;
      }
      default:
        break;
    }
  }
}

CThreadManager::CThreadManager() : writeMutex_("mutex_for_downloadthread") {}

CThreadManager::~CThreadManager() { endWorkers(); }

int CThreadManager::createThreads(int count) {
  for (int i = 0; i < count; ++i) addWorker(std::make_unique<CThread>(&writeMutex_));
  return count;
}

void CThreadManager::addWorker(std::unique_ptr<CThread> worker) {
  worker->setIdleEvent(idleEvent_);
  worker->start();
  idle_.push_back(worker.get());
  workers_.push_back(std::move(worker));
}

void CThreadManager::endWorkers() {
  // Joins all threads before a worker is freed.
  for (auto& worker : workers_) worker->finish();
  idle_.clear();
  busy_.clear();
  workers_.clear();
}

int CThreadManager::dispatchTask(DownloadTask* task) {
  if (idle_.empty()) return 0;
  CThread* worker = idle_.back();
  idle_.pop_back();
  worker->assignTask(task);
  busy_.push_back(worker);
  return 1;
}

void CThreadManager::recycleThreads() {
  for (auto it = busy_.begin(); it != busy_.end();) {
    if ((*it)->state() == THREAD_IDLE) {
      idle_.push_back(*it);
      it = busy_.erase(it);
    } else {
      ++it;
    }
  }
}

int CThreadManager::stopAll() {
  for (CThread* worker : idle_) worker->requestExit();
  return 1;
}
