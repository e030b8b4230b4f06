/*
 * Moves raw task pointers between a waiting stack and a handed-out list, while allTasks_ owns the
 * objects, so a pointer handed out by getTask stays valid until clearTasks or the manager's end.
 */
#include "download/task_manager.h"

DownloadTask* CTaskManager::getTask() {
  if (waitingTasks_.empty()) return nullptr;
  DownloadTask* task = waitingTasks_.back();
  waitingTasks_.pop_back();
  // Marked running before it joins the list, or requeueTasks could take it back before a worker
  // starts on it.
  task->TaskStatus.store(TASK_RUNNING);
  handedTasks_.push_back(task);
  return task;
}

int CTaskManager::addWaitingTask(DownloadTask* task) {
  if (!task) return 0;
  waitingTasks_.push_back(task);
  return 1;
}

int CTaskManager::addHandedTask(DownloadTask* task) {
  if (!task) return 0;
  handedTasks_.push_back(task);
  return 1;
}

int CTaskManager::addTask(std::unique_ptr<DownloadTask> task) {
  if (!task) return 0;
  DownloadTask* registered = task.get();
  allTasks_.push_back(std::move(task));
  if (registered->TaskStatus.load() == TASK_FINISHED) return addHandedTask(registered);
  return addWaitingTask(registered);
}

void CTaskManager::requeueTasks() {
  for (auto it = handedTasks_.begin(); it != handedTasks_.end();) {
    const std::int32_t status = (*it)->TaskStatus.load();
    // Several tasks requeued in one pass come out of getTask in reverse, as it takes from the
    // back.
    if (status != TASK_FINISHED && status != TASK_RUNNING) {
      waitingTasks_.push_back(*it);
      it = handedTasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CTaskManager::hasUnfinishedTasks() const {
  if (!waitingTasks_.empty()) return true;
  for (const DownloadTask* task : handedTasks_)
    if (task->TaskStatus.load() != TASK_FINISHED) return true;
  return false;
}

void CTaskManager::clearTasks() {
  waitingTasks_.clear();
  handedTasks_.clear();
  allTasks_.clear();
  TasksCount = 0;
}
