// The queue's and the pool's orders, the worker states, planning arithmetic and the task file.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download/download_task_manager.h"
#include "download/download_thread.h"
#include "download/downloader.h"
#include "download_test_support.h"
#include "test_support.h"

namespace {

// Ids start at 1 and EndPos is inclusive: id 2 covers bytes 1048576 to 2097151. DownloadedPos
// equal to StartPos means that nothing has arrived yet.
std::unique_ptr<DownloadTask> MakeTask(int id, int status = TASK_NEW) {
  auto task = std::make_unique<DownloadTask>();
  task->TaskId = id;
  task->TaskStatus = status;
  task->StartPos = (id - 1) * kRangeSize;
  task->EndPos = id * kRangeSize - 1;
  task->DownloadedPos = task->StartPos;
  return task;
}

// The predicate runs on the calling thread, at least once even with a timeout of 0, and may have
// side effects: several tests call recycleThreads() in it.
template <typename Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Workers that log which of them ran, and can be held inside run() until released.
struct WorkLog {
  // Guards holding and ran. Once workers run, change holding under this mutex and notify
  // afterwards; otherwise a worker that has just checked it could miss the wake-up. The log must
  // outlive the pool, so tests declare it first.
  std::mutex mutex;
  std::condition_variable released;
  bool holding = false;
  std::vector<int> ran;
};

class LoggingThread : public CThread {
 public:
  LoggingThread(int number, WorkLog& log) : number_(number), log_(log) {}
  // Called here, while number_, log_ and the run() override still exist. In the base class
  // destructor that would be too late for a worker still inside run().
  ~LoggingThread() override { finish(); }
  int run() override {
    std::unique_lock<std::mutex> lock(log_.mutex);
    // Logged before the wait, so a test can see that a held worker has started. The wait releases
    // the mutex, which lets other workers log meanwhile.
    log_.ran.push_back(number_);
    log_.released.wait(lock, [this] { return !log_.holding; });
    return 1;
  }

 private:
  int number_;
  WorkLog& log_;
};

class LoggingPool : public CThreadManager {
 public:
  explicit LoggingPool(WorkLog& log) : log_(log) {}
  int createThreads(int count) override {
    for (int i = 1; i <= count; ++i) {
      auto worker = std::make_unique<LoggingThread>(i, log_);
      // The raw pointer is taken before ownership moves to the pool; allIdle() reads worker states
      // through it.
      workers.push_back(worker.get());
      addWorker(std::move(worker));
    }
    return count;
  }
  // Looks at the workers' own states, not the pool's lists: a worker that is idle here still
  // counts as busy to the pool until recycleThreads().
  bool allIdle() const {
    for (const CThread* worker : workers)
      if (worker->state() != THREAD_IDLE) return false;
    return true;
  }
  std::vector<CThread*> workers;

 private:
  WorkLog& log_;
};

std::vector<int> Ran(WorkLog& log) {
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.ran;
}

TEST(TaskQueue, HandsOutFromTheEndOfTheFileAndRequeuedTasksFirst) {
  CTaskManager queue;
  for (int id = 1; id <= 5; ++id) queue.addTask(MakeTask(id));
  std::vector<int> handedOut;
  for (int i = 0; i < 3; ++i) handedOut.push_back(queue.getTask()->TaskId);
  EXPECT_EQ(handedOut, (std::vector<int>{5, 4, 3}));
  // The queue keeps a task after handing it out, in the order of adding, so index 4 is task 5.
  EXPECT_EQ(queue.allTasks()[4]->TaskStatus, TASK_RUNNING);

  // Range 4 ended its transfer, ranges 5 and 3 are still running.
  queue.allTasks()[3]->TaskStatus = TASK_ATTEMPTED;
  // Only the attempted task 4 goes back to waiting; 5 and 3 are still running. It then comes out
  // ahead of 2 and 1, which were never handed out.
  queue.requeueTasks();
  EXPECT_EQ(queue.getTask()->TaskId, 4);
  EXPECT_EQ(queue.getTask()->TaskId, 2);
  EXPECT_EQ(queue.getTask()->TaskId, 1);
  EXPECT_EQ(queue.getTask(), nullptr);
  EXPECT_FALSE(queue.hasWaitingTasks());
}

TEST(TaskQueue, FinishedTasksAreHandedOutAlreadyAndUnfinishedWorkIsSeen) {
  CTaskManager queue;
  EXPECT_EQ(queue.addTask(nullptr), 0);
  EXPECT_FALSE(queue.hasUnfinishedTasks());
  queue.addTask(MakeTask(1, TASK_FINISHED));
  queue.addTask(MakeTask(2, TASK_ATTEMPTED));  // read back from a task file: waits again
  EXPECT_TRUE(queue.hasUnfinishedTasks());
  DownloadTask* task = queue.getTask();
  // Task 1 was added as finished, so it is passed over and nothing is left waiting after this one.
  EXPECT_EQ(task->TaskId, 2);
  EXPECT_FALSE(queue.hasWaitingTasks());
  EXPECT_TRUE(queue.hasUnfinishedTasks());  // handed out, running
  task->TaskStatus = TASK_FINISHED;
  queue.requeueTasks();
  EXPECT_FALSE(queue.hasUnfinishedTasks());
  queue.clearTasks();
  EXPECT_TRUE(queue.allTasks().empty());
  EXPECT_EQ(queue.TasksCount, 0);
}

TEST(WorkerPool, ReusesTheMostRecentlyIdledWorkerFirst) {
  WorkLog log;
  LoggingPool pool(log);
  ASSERT_EQ(pool.createThreads(3), 3);
  DownloadTask a, b, c;
  ASSERT_EQ(pool.dispatchTask(&a), 1);  // worker 3, the last one pushed
  ASSERT_TRUE(WaitUntil([&] { return Ran(log).size() == 1; }));
  // Worker 3 has not been recycled, so even if its run is over the pool can't pick it again yet.
  ASSERT_EQ(pool.dispatchTask(&b), 1);  // worker 2
  // The log grows when a run starts, so its size alone doesn't show that both runs have ended.
  // Recycling too early would leave a worker on the busy list.
  ASSERT_TRUE(WaitUntil([&] { return Ran(log).size() == 2 && pool.allIdle(); }));
  pool.recycleThreads();
  EXPECT_FALSE(pool.hasBusyThreads());
  // The busy list is walked in hand-out order, so worker 2 ends on top of the idle stack.
  ASSERT_EQ(pool.dispatchTask(&c), 1);
  ASSERT_TRUE(WaitUntil([&] { return Ran(log).size() == 3; }));
  EXPECT_EQ(Ran(log), (std::vector<int>{3, 2, 2}));
}

TEST(WorkerPool, DispatchWithoutIdleWorkerFailsAndStopAllLeavesBusyWorkersAlone) {
  WorkLog log;
  log.holding = true;
  LoggingPool pool(log);
  // Taken before the pool has threads, as the later checks compare against this number and not an
  // absolute count.
  const int threadsBefore = download_test::ThreadCount();
  pool.createThreads(2);
  EXPECT_EQ(download_test::ThreadCount(), threadsBefore + 2);
  DownloadTask a, b, c;
  pool.dispatchTask(&a);
  pool.dispatchTask(&b);
  EXPECT_FALSE(pool.hasIdleThreads());
  EXPECT_EQ(pool.dispatchTask(&c), 0);

  // Both finish; then one is handed a task and held busy while the idle one is stopped.
  ASSERT_TRUE(WaitUntil([&] { return Ran(log).size() == 2; }));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.holding = false;
  }
  log.released.notify_all();
  // Recycling is repeated inside the predicate because the two workers may go idle at different
  // moments, and the busy list shrinks only when it is called.
  ASSERT_TRUE(WaitUntil([&] {
    pool.recycleThreads();
    return !pool.hasBusyThreads();
  }));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.holding = true;
  }
  pool.dispatchTask(&c);
  // The third entry proves that the worker is held inside run() before stopAll() is called, which
  // then stops just the idle one and returns 1.
  ASSERT_TRUE(WaitUntil([&] { return Ran(log).size() == 3; }));
  EXPECT_EQ(pool.stopAll(), 1);
  // Polled, since the stopped thread may take a moment to vanish from the process.
  EXPECT_TRUE(WaitUntil([&] { return download_test::ThreadCount() == threadsBefore + 1; }));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.holding = false;
  }
  log.released.notify_all();
  ASSERT_TRUE(WaitUntil([&] {
    pool.recycleThreads();
    return !pool.hasBusyThreads();
  }));
  EXPECT_EQ(download_test::ThreadCount(), threadsBefore + 1);  // the busy one went idle, alive
}

TEST(DownloadPool, OpensTheOutputFileEvenWithoutWorkersAndFailsWhenItCannot) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  CDownloadThreadManager pool(dir.file("out.bin"));
  EXPECT_EQ(pool.createThreads(0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.bin")));

  CDownloadThreadManager unopenable(dir.file("missing-folder/out.bin"));
  // The parent folder doesn't exist, so the file can't be created and no workers are made although
  // 3 were asked for. The 0 above is different: there none were requested.
  EXPECT_EQ(unopenable.createThreads(3), 0);
  EXPECT_FALSE(unopenable.hasIdleThreads());
}

TEST(DownloadPool, ACompleteTaskIsMarkedFinishedWithoutARequest) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  CDownloadThreadManager pool(dir.file("out.bin"));
  ASSERT_EQ(pool.createThreads(1), 1);
  DownloadTask task;
  task.TaskId = 1;
  task.RemotePath = "http://127.0.0.1:1/nothing-listens-here";
  task.EndPos = kRangeSize - 1;
  // DownloadedPos equal to EndPos is what makes the task complete, although its status still says
  // attempted.
  task.DownloadedPos = task.EndPos;
  task.TaskStatus = TASK_ATTEMPTED;
  // A value other than 0 shows that the counter is neither raised nor reset when no request is
  // made.
  task.RequestTimes = 4;
  download_test::LogRecorder log;
  pool.dispatchTask(&task);
  ASSERT_TRUE(WaitUntil([&] {
    pool.recycleThreads();
    return !pool.hasBusyThreads();
  }));
  EXPECT_EQ(task.TaskStatus, TASK_FINISHED);
  EXPECT_EQ(task.RequestTimes, 4);
  EXPECT_EQ(log.countStartingWith(" Request Range"), 0);
}

// The expected count is the number of whole ranges, but at least one; a remainder joins the last
// range. So 1048577 bytes give one task, and 2097152 give two.
struct PlanCase {
  std::int64_t contentLength;
  std::int32_t tasks;
  std::int64_t lastStart;
};

TEST(Planning, CutsTheFileIntoMebibyteRangesWithTheLastOneEndingAtTheLength) {
  const PlanCase cases[] = {
      {1, 1, 0},
      {1048575, 1, 0},
      {1048576, 1, 0},
      {1048577, 1, 0},
      {2097152, 2, 1048576},
      {3 * kRangeSize, 3, 2 * kRangeSize},
      {5 * 1024 * kRangeSize, 5120, 5119 * kRangeSize},  // 5 GiB: offsets beyond 32 bits
      {5 * 1024 * kRangeSize + 2 * kRangeSize - 1, 5121, 5120 * kRangeSize},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.contentLength);
    CDownloadTaskManager plan("http://127.0.0.1:1/file.bin", "/tmp/file.bin", "/tmp/file.bin.xml");
    ASSERT_EQ(plan.planTasks(c.contentLength), ERR_SUCCESS);
    ASSERT_EQ(plan.TasksCount, c.tasks);
    ASSERT_EQ(plan.allTasks().size(), static_cast<std::size_t>(c.tasks));
    // Carries the end of one range to the start of the next, so a gap or an overlap between
    // neighbours fails the test.
    std::int64_t expected = 0;
    for (const auto& task : plan.allTasks()) {
      ASSERT_EQ(task->StartPos, (static_cast<std::int64_t>(task->TaskId) - 1) * kRangeSize);
      ASSERT_EQ(task->StartPos, expected);
      ASSERT_EQ(task->DownloadedPos, task->StartPos);
      ASSERT_EQ(task->TaskStatus, TASK_NEW);
      expected = task->EndPos + 1;
    }
    const DownloadTask& last = *plan.allTasks().back();
    EXPECT_EQ(last.StartPos, c.lastStart);
    // The last range's EndPos is the length itself, one past the final byte, while earlier ranges
    // end on their own last byte. For 2097152 bytes the ends are 1048575 and 2097152.
    EXPECT_EQ(last.EndPos, c.contentLength);
    EXPECT_EQ(last.writeEnd(), c.contentLength);
    // writeEnd() is exclusive: the first of several ranges ends at 1048575 and gives 1048576. In a
    // plan of one range, the first is also the last and gives the length.
    EXPECT_EQ(plan.allTasks().front()->writeEnd(), c.tasks == 1 ? c.contentLength : kRangeSize);
    EXPECT_EQ(plan.getDownloadedSize(), 0);  // nothing arrived yet
    EXPECT_FALSE(plan.isAllTaskFinished());
  }
}

TEST(TaskFile, IsIndentedXmlWithoutDeclarationAndReadsBackEveryField) {
  test_support::TempDir dir;
  const std::string taskFile = dir.file("file.bin.xml");
  CDownloadTaskManager saved("http://127.0.0.1:1/a&b.bin", dir.file("file.bin"), taskFile);
  saved.planTasks(5 * 1024 * kRangeSize + 12345);
  saved.addDownloadTime(98765);
  // Index 5000 starts at byte 5242880000, beyond 32 bits, so a position cut short on saving or
  // loading would show up in the comparison below.
  DownloadTask& task = *saved.allTasks()[5000];
  task.DownloadedPos = task.StartPos + 777;
  task.TaskStatus = TASK_ATTEMPTED;
  task.RequestTimes = 3;
  saved.allTasks()[7]->DownloadedPos = saved.allTasks()[7]->EndPos;
  saved.allTasks()[7]->TaskStatus = TASK_FINISHED;
  ASSERT_EQ(saved.saveTaskFile(), 1);

  const std::string text = test_support::ReadFile(taskFile);
  // rfind() with position 0 can match only at the very start, so an XML declaration ahead of the
  // root would fail here.
  EXPECT_EQ(text.rfind("<TaskInfo Address=\"http://127.0.0.1:1/a&amp;b.bin\">\n"
                       "    <TasksCount>5120</TasksCount>\n",
                       0),
            0u)
      << text.substr(0, 80);
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::string> order;
  const tinyxml2::XMLElement* root = document.FirstChildElement("TaskInfo");
  // Stops after four names, because the remaining children are thousands of further Task elements.
  for (auto* e = root->FirstChildElement(); e && order.size() < 4; e = e->NextSiblingElement())
    order.push_back(e->Name());
  EXPECT_EQ(order,
            (std::vector<std::string>{"TasksCount", "ContentLength", "DownloadTime", "Task"}));
  order.clear();
  for (auto* e = root->FirstChildElement("Task")->FirstChildElement(); e;
       e = e->NextSiblingElement())
    order.push_back(e->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"StartPos", "EndPos", "DownloadedPos", "RemotePath",
                                             "LocalPath", "TaskStatus", "TaskId", "RequestTimes"}));

  // Built with a different address on purpose: the RemotePath comparison below passes only if the
  // tasks' addresses come from the file.
  CDownloadTaskManager loaded("http://elsewhere/", dir.file("file.bin"), taskFile);
  ASSERT_EQ(loaded.readTaskFile(), 1);
  EXPECT_EQ(loaded.TasksCount, 5120);
  EXPECT_EQ(loaded.contentLength(), 5 * 1024 * kRangeSize + 12345);
  EXPECT_EQ(loaded.downloadTime(), 98765);
  ASSERT_EQ(loaded.allTasks().size(), saved.allTasks().size());
  for (std::size_t i = 0; i < saved.allTasks().size(); ++i) {
    const DownloadTask& a = *saved.allTasks()[i];
    const DownloadTask& b = *loaded.allTasks()[i];
    ASSERT_EQ(a.TaskId, b.TaskId);
    ASSERT_EQ(a.StartPos, b.StartPos);
    ASSERT_EQ(a.EndPos, b.EndPos);
    ASSERT_EQ(a.DownloadedPos, b.DownloadedPos);
    ASSERT_EQ(a.TaskStatus, b.TaskStatus);
    ASSERT_EQ(a.RemotePath, b.RemotePath);
    ASSERT_EQ(a.LocalPath, b.LocalPath);
    ASSERT_EQ(b.RequestTimes, 0);  // restart at 0 on resume
  }
  // The finished range was registered as handed out, the others wait.
  EXPECT_TRUE(loaded.hasWaitingTasks());
  EXPECT_EQ(loaded.getDownloadedSize(), saved.getDownloadedSize());
}

TEST(DownloadInfo, AverageSpeedDividesFirst) {
  DownloadInfo info;
  EXPECT_EQ(info.getAverageSpeed(), 0);
  info.downloadedBytes = 1500;
  info.downloadTime = 1000;
  // Integer division comes first: 1500 / 1000 is 1, times 1000 is 1000. Multiplying first would
  // give 1500.
  EXPECT_EQ(info.getAverageSpeed(), 1000);
  info.downloadedBytes = 2500000;
  EXPECT_EQ(info.getAverageSpeed(), 2500000);
}

}  // namespace
