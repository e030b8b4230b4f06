// Registry transactions and named objects shared by processes and threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

using namespace platform;

// Runs body in a forked child; the child's exit status is body's result.
pid_t Fork(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A unique name per test run so parallel runs never meet.
std::string UniqueName(const char* base) {
  return std::string(base) + "." + std::to_string(getpid());
}

// Polls until the process sleeps (state 'S' in /proc), as a waiter blocked in a wait does.
bool AwaitSleeping(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Blocks until the child writes one byte to the pipe.
void AwaitSignal(int fd) {
  char byte;
  ASSERT_EQ(read(fd, &byte, 1), 1);
}

// Two writers (processes, or threads of one process as the usage reporter and the window are)
// start together behind a barrier and update one hive; each must see the other's updates before
// its own last round, so the run really interleaved, and none may be lost.
TEST(RegistryConcurrency, ConcurrentWritersLoseNoUpdate) {
  for (const bool processes : {true, false}) {
    SCOPED_TRACE(processes ? "processes" : "threads");
    test_support::RedirectedSystem system;
    const std::string mutexName = UniqueName("registry-counter");
    constexpr int kWriters = 2, kRounds = 200;
    int barrier[2];
    ASSERT_EQ(pipe(barrier), 0);
    const auto worker = [&](int writer) {
      char go;
      if (read(barrier[0], &go, 1) != 1) return 6;
      NamedMutex counterLock(mutexName);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", KEY_ALL_ACCESS, &key) != 0)
        return 1;
      bool sawOther = false;
      for (int i = 0; i < kRounds; ++i) {
        // Separate transactions of both writers interleave; none may drop the other's value.
        const std::wstring own = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
        if (RegSetDword(key, own, static_cast<std::uint32_t>(i)) != 0) return 2;
        // A read-modify-write spans two transactions, so it needs the named mutex.
        if (counterLock.lock(10000) != WaitResult::Acquired) return 3;
        std::uint32_t count = 0;
        RegGetDword(key, L"count", &count);
        const long status = RegSetDword(key, L"count", count + 1);
        counterLock.unlock();
        if (status != 0) return 4;
        if (i < kRounds - 1 && count > static_cast<std::uint32_t>(i)) sawOther = true;
      }
      RegCloseKey(key);
      return sawOther ? 0 : 5;
    };
    std::vector<pid_t> children;
    std::vector<std::thread> threads;
    std::vector<int> results(kWriters, -1);
    for (int writer = 0; writer < kWriters; ++writer) {
      if (processes)
        children.push_back(Fork([&, writer] { return worker(writer); }));
      else
        threads.emplace_back([&, writer] { results[writer] = worker(writer); });
    }
    ASSERT_EQ(write(barrier[1], "gogo", kWriters), kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
      if (processes) {
        results[writer] = ExitCode(children[writer]);
      } else {
        threads[writer].join();
      }
      EXPECT_EQ(results[writer], 0) << "writer " << writer << " (5: never saw the other's update)";
    }
    close(barrier[0]);
    close(barrier[1]);
    RemoveNamedObject(mutexName);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", KEY_READ, &key), 0);
    std::uint32_t count = 0;
    EXPECT_EQ(RegGetDword(key, L"count", &count), 0);
    EXPECT_EQ(count, std::uint32_t{kWriters * kRounds});
    RegKeyNode tree;
    ASSERT_TRUE(ParseHive(test_support::ReadFile(MachineHivePath()), &tree));
    EXPECT_EQ(tree.subKeys.at(0).subKeys.at(0).values.size(), std::size_t{kWriters * kRounds + 1});
    RegCloseKey(key);
  }
}

TEST(RegistryConcurrency, KilledWriterLeavesACompleteHive) {
  test_support::RedirectedSystem system;
  const std::wstring versions[] = {std::wstring(300000, L'a'), std::wstring(200000, L'b')};
  std::mt19937 random(12345);
  int roundsWithAValue = 0;
  for (int round = 0; round < 8; ++round) {
    int written[2];
    ASSERT_EQ(pipe(written), 0);
    const pid_t writer = Fork([&] {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Big", KEY_ALL_ACCESS, &key) != 0) return 1;
      for (int i = 0;; ++i) {
        if (RegSetString(key, L"value", versions[i % 2]) != 0) return 2;
        if (i == 0) (void)!write(written[1], "x", 1);
      }
    });
    // The kill lands at a random point of a later write.
    AwaitSignal(written[0]);
    close(written[0]);
    close(written[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    kill(writer, SIGKILL);
    EXPECT_EQ(ExitCode(writer), 128 + SIGKILL);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Big", KEY_ALL_ACCESS, &key), 0);
    std::wstring text;
    if (RegGetString(key, L"value", &text) == 0) {
      ++roundsWithAValue;
      EXPECT_TRUE(text == versions[0] || text == versions[1]) << text.size();
    }
    // The hive is still writable: no stale lock or temporary file is in the way.
    EXPECT_EQ(RegSetDword(key, L"round", static_cast<std::uint32_t>(round)), 0);
    RegCloseKey(key);
    RegKeyNode tree;
    EXPECT_TRUE(ParseHive(test_support::ReadFile(UserHivePath()), &tree));
  }
  EXPECT_GT(roundsWithAValue, 0) << "no round got to check a value";
}

// Any user could open a lock file they can read and flock it for ever: the lock file is private
// (also one an older version left readable), and readers do without it.
TEST(RegistryConcurrency, OthersCannotHoldTheHiveUpThroughItsLockFile) {
  test_support::RedirectedSystem system;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GuidGuid13", KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(RegSetString(key, L"guid", L"ABC"), 0);
  const std::string lockPath = MachineHivePath() + ".lock";
  ASSERT_EQ(chmod(lockPath.c_str(), 0644), 0);
  ASSERT_EQ(RegSetString(key, L"guid", L"DEF"), 0);
  struct stat info {};
  ASSERT_EQ(stat(lockPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const int held = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto read = std::async(std::launch::async, [key] {
    std::wstring text;
    RegGetString(key, L"guid", &text);
    return text;
  });
  const bool ended = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  close(held);  // lets a blocked reader go
  ASSERT_TRUE(ended) << "a reader waited for the lock";
  EXPECT_EQ(read.get(), L"DEF");
  RegCloseKey(key);
}

TEST(NamedMutexTest, OwnerDeathHandsTheMutexOnAsAbandoned) {
  const std::string name = UniqueName("mutex_for_downloadthread");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t owner = Fork([&] {
    NamedMutex mutex(name);
    if (mutex.lock() != WaitResult::Acquired) return 1;
    (void)!write(ready[1], "x", 1);
    pause();
    return 0;
  });
  AwaitSignal(ready[0]);

  NamedMutex mutex(name);
  ASSERT_TRUE(mutex.valid());
  EXPECT_EQ(mutex.lock(100), WaitResult::Timeout);
  kill(owner, SIGKILL);
  ExitCode(owner);
  EXPECT_EQ(mutex.lock(5000), WaitResult::Abandoned);
  mutex.unlock();
  EXPECT_EQ(mutex.lock(0), WaitResult::Acquired);
  mutex.unlock();
  close(ready[0]);
  close(ready[1]);
  RemoveNamedObject(name);
}

TEST(NamedMutexTest, ThreadsAndHandlesExcludeEachOther) {
  const std::string name = UniqueName("hammered");
  constexpr int kThreads = 4, kRounds = 5000;
  long counter = 0;  // guarded by the named mutex only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      NamedMutex mutex(name);  // each thread its own handle, as separate callers would have
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(mutex.lock(), WaitResult::Acquired);
        ++counter;
        mutex.unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  RemoveNamedObject(name);
}

TEST(NamedEventTest, AutoResetSetAndTimeout) {
  const std::string name = UniqueName("UserLogMutex");
  NamedEvent event(name, true);
  ASSERT_TRUE(event.valid());
  EXPECT_EQ(event.wait(0), WaitResult::Acquired);  // initially set
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);   // and reset by the wait

  NamedEvent opened(name, true);  // the initial state applies to creation only
  EXPECT_EQ(opened.wait(0), WaitResult::Timeout);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.wait(200), WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

  event.set();
  event.set();  // a set event stays set once; one wait consumes it
  EXPECT_EQ(opened.wait(0), WaitResult::Acquired);
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);
  RemoveNamedObject(name);
}

TEST(NamedEventTest, SetReleasesAWaiterInAnotherProcess) {
  const std::string name = UniqueName("cross-process-event");
  NamedEvent event(name, false);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t waiter = Fork([&] {
    NamedEvent child(name, false);
    (void)!write(ready[1], "x", 1);
    return child.wait(10000) == WaitResult::Acquired ? 0 : 1;
  });
  AwaitSignal(ready[0]);
  ASSERT_TRUE(AwaitSleeping(waiter));  // inside its wait
  event.set();
  EXPECT_EQ(ExitCode(waiter), 0);
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);  // the waiter consumed it
  close(ready[0]);
  close(ready[1]);
  RemoveNamedObject(name);
}

TEST(NamedEventTest, EachSetReleasesOneThread) {
  const std::string name = UniqueName("threads-event");
  NamedEvent event(name, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      NamedEvent own(name, false);
      if (own.wait(10000) == WaitResult::Acquired) ++released;
    });
  // One waiter more than sets checked, so a set releasing two shows on every round.
  for (int i = 1; i <= 3; ++i) {
    event.set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (released.load() < i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(released.load(), i);
  }
  event.set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 4);
  RemoveNamedObject(name);
}

// Another user (this test runs as root, so it can play one) or a careless creator got to the
// name first: the object found there is never used; it is replaced by a private one of ours.
TEST(NamedObjects, HostileObjectUnderTheNameIsReplaced) {
  const ScopedEnvironment unredirected{{"LUMAREST_SYSTEM_ROOT", std::nullopt}};
  const std::string decoy = "/dev/shm/lumarest-decoy." + std::to_string(getpid());
  struct Case {
    const char* label;
    mode_t mode;
    uid_t owner;
    bool symlink;
  };
  const Case cases[] = {
      {"world-writable", 0666, geteuid(), false},
      {"group-readable", 0640, geteuid(), false},
      {"another user's", 0600, 65534, false},
      {"symbolic link", 0600, geteuid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("hostile");
    const std::string path = "/dev/shm/lumarest." + std::to_string(geteuid()) + "." + name;
    // Looks like a locked mutex to anyone who maps it.
    const std::string content(4096, '\xff');
    if (c.symlink) {
      test_support::WriteFile(decoy, content);
      ASSERT_EQ(symlink(decoy.c_str(), path.c_str()), 0);
    } else {
      test_support::WriteFile(path, content);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.owner != geteuid() && geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), c.owner, -1), 0);
      }
    }

    NamedMutex mutex(name);
    ASSERT_TRUE(mutex.valid());
    EXPECT_EQ(mutex.lock(1000), WaitResult::Acquired);
    mutex.unlock();
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (c.symlink) {
      EXPECT_EQ(test_support::ReadFile(decoy), content);
    }
    RemoveNamedObject(name);
    unlink(decoy.c_str());
  }
}

TEST(NamedObjects, KindsDoNotMix) {
  const std::string name = UniqueName("one-kind");
  NamedMutex mutex(name);
  ASSERT_TRUE(mutex.valid());
  NamedEvent event(name, false);
  EXPECT_FALSE(event.valid());
  EXPECT_EQ(event.wait(0), WaitResult::Failed);
  RemoveNamedObject(name);
}

// The objects a test's scratch root made are removed with it; another root's are not.
TEST(NamedObjects, RemovedWithTheirRedirectedRoot) {
  const std::string name = UniqueName("rooted");
  const auto objects = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
      const std::string file = entry.path().filename();
      if (file.find(name) != std::string::npos) found.insert(file);
    }
    return found;
  };
  test_support::RedirectedSystem kept;
  NamedMutex keptMutex(name);
  ASSERT_TRUE(keptMutex.valid());
  const std::set<std::string> keptObjects = objects();
  ASSERT_EQ(keptObjects.size(), 1u);
  {
    test_support::RedirectedSystem removed;
    NamedMutex mutex(name);
    NamedEvent event(name + ".event", false);
    ASSERT_TRUE(mutex.valid() && event.valid());
    EXPECT_EQ(objects().size(), 3u);
  }
  EXPECT_EQ(objects(), keptObjects);
}

}  // namespace
