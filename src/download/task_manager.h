// The task queue: every task of the plan, a waiting stack and a list of handed-out tasks.
// Only the supervising thread of a download calls it, so it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "download/download_task.h"

class CTaskManager {
 public:
  CTaskManager() = default;
  virtual ~CTaskManager() = default;
  CTaskManager(const CTaskManager&) = delete;
  CTaskManager& operator=(const CTaskManager&) = delete;

  virtual DownloadTask* getTask();
  virtual int addWaitingTask(DownloadTask* task);
  virtual int addHandedTask(DownloadTask* task);

  // Takes ownership; finished tasks go to the handed-out list, all others wait.
  int addTask(std::unique_ptr<DownloadTask> task);
  void requeueTasks();
  bool hasUnfinishedTasks() const;
  bool hasWaitingTasks() const { return !waitingTasks_.empty(); }
  std::size_t waitingCount() const { return waitingTasks_.size(); }
  // The task getTask would return next, left where it is; none when nothing waits.
  DownloadTask* peekTask() const { return waitingTasks_.empty() ? nullptr : waitingTasks_.back(); }
  void clearTasks();

  const std::vector<std::unique_ptr<DownloadTask>>& allTasks() const { return allTasks_; }
  std::int32_t TasksCount = 0;

 private:
  std::vector<std::unique_ptr<DownloadTask>> allTasks_;  // registration order
  std::list<DownloadTask*> handedTasks_;                 // hand-out order
  std::vector<DownloadTask*> waitingTasks_;              // stack: back() is the top
};
