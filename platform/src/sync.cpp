#include "platform/sync.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/paths.h"

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_SANITIZER 1
#endif
#endif
#if PLATFORM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

constexpr int kOpenWaitMs = 2000;
// Waits on the event are cut into slices so a signal swallowed by a waiter that died inside
// pthread_cond_wait cannot strand the others: they re-check the flag at least this often.
constexpr int kWaitSliceMs = 50;

std::string SharedMemoryName(const std::string& name) {
  std::string result = "/lumarest.";
  for (const char c : name) result.push_back(c == '/' ? '_' : c);
  const std::string root = SystemRoot();
  if (!root.empty()) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : root) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    char text[20];
    std::snprintf(text, sizeof text, ".%016llx", static_cast<unsigned long long>(hash));
    result += text;
  }
  return result;
}

timespec Deadline(clockid_t clock, int timeoutMs) {
  timespec at{};
  clock_gettime(clock, &at);
  at.tv_sec += timeoutMs / 1000;
  at.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool InitRobustMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                  pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

WaitResult FromLockResult(pthread_mutex_t* mutex, int result, bool timed) {
  switch (result) {
    case 0:
      return WaitResult::Acquired;
    case EOWNERDEAD:
#if PLATFORM_THREAD_SANITIZER
      // ThreadSanitizer's pthread_mutex_timedlock records no acquisition for EOWNERDEAD (its
      // pthread_mutex_lock does); tell it, or the following unlock is reported as foreign.
      if (timed) {
        __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
      }
#else
      (void)timed;
#endif
      pthread_mutex_consistent(mutex);
      return WaitResult::Abandoned;
    case ETIMEDOUT:
      return WaitResult::Timeout;
    default:
      return WaitResult::Failed;
  }
}

// Maps the named object, creating it when it does not exist. Exactly one process wins the
// O_EXCL creation and initialises the object; the others wait until it is marked initialised.
template <typename Object>
Object* MapShared(const std::string& shmName, bool (*initialise)(Object*, bool), bool argument) {
  bool creator = true;
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    creator = false;
    fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) return nullptr;
  if (creator && ftruncate(fd, sizeof(Object)) != 0) {
    close(fd);
    shm_unlink(shmName.c_str());
    return nullptr;
  }
  const std::uint32_t start = GetTickCount();
  struct stat info {};
  while (!creator && fstat(fd, &info) == 0 && info.st_size < static_cast<off_t>(sizeof(Object))) {
    if (GetTickCount() - start > kOpenWaitMs) {
      close(fd);
      return nullptr;
    }
    SleepMs(1);
  }
  void* memory = mmap(nullptr, sizeof(Object), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED) return nullptr;
  auto* object = static_cast<Object*>(memory);
  if (creator) {
    if (!initialise(object, argument)) {
      munmap(memory, sizeof(Object));
      shm_unlink(shmName.c_str());
      return nullptr;
    }
    object->initialised.store(Object::kMagic, std::memory_order_release);
    return object;
  }
  // Also refuses an object of the other kind that happens to have the same name.
  while (object->initialised.load(std::memory_order_acquire) != Object::kMagic) {
    if (GetTickCount() - start > kOpenWaitMs) {
      munmap(memory, sizeof(Object));
      return nullptr;
    }
    SleepMs(1);
  }
  return object;
}

// Every object of one name in a process shares one mapping, so all its threads lock the same
// address (which is also what thread checkers need to see).
struct Mapping {
  void* address;
  std::size_t size;
  int users;
};
std::mutex mappingsLock;
std::map<std::string, Mapping> mappings;

template <typename Object>
Object* OpenShared(const std::string& name, bool (*initialise)(Object*, bool), bool argument) {
  const std::string shmName = SharedMemoryName(name);
  std::lock_guard<std::mutex> guard(mappingsLock);
  const auto found = mappings.find(shmName);
  if (found != mappings.end()) {
    if (found->second.size != sizeof(Object)) return nullptr;  // the other kind, same name
    ++found->second.users;
    return static_cast<Object*>(found->second.address);
  }
  Object* object = MapShared<Object>(shmName, initialise, argument);
  if (object) mappings.emplace(shmName, Mapping{object, sizeof(Object), 1});
  return object;
}

void CloseShared(void* address) {
  std::lock_guard<std::mutex> guard(mappingsLock);
  for (auto it = mappings.begin(); it != mappings.end(); ++it) {
    if (it->second.address != address) continue;
    if (--it->second.users == 0) {
      munmap(address, it->second.size);
      mappings.erase(it);
    }
    return;
  }
}

}  // namespace

struct NamedMutex::Shared {
  static constexpr std::uint32_t kMagic = 0x4C4D4D58;  // stored last by the creator
  std::atomic<std::uint32_t> initialised;
  pthread_mutex_t mutex;

  static bool Initialise(Shared* shared, bool) { return InitRobustMutex(&shared->mutex); }
};

struct NamedEvent::Shared {
  static constexpr std::uint32_t kMagic = 0x4C4D4556;
  std::atomic<std::uint32_t> initialised;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  int signalled;

  static bool Initialise(Shared* shared, bool initialState) {
    pthread_condattr_t attributes;
    if (!InitRobustMutex(&shared->mutex) || pthread_condattr_init(&attributes) != 0) return false;
    const bool ok = pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                    pthread_cond_init(&shared->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    shared->signalled = initialState ? 1 : 0;
    return ok;
  }

  // The event's state is a flag, consistent after every store, so a holder that died leaves
  // nothing to repair.
  bool Lock() {
    const int result = pthread_mutex_lock(&mutex);
    if (result == EOWNERDEAD) pthread_mutex_consistent(&mutex);
    return result == 0 || result == EOWNERDEAD;
  }
};

void RemoveNamedObject(const std::string& name) { shm_unlink(SharedMemoryName(name).c_str()); }

NamedMutex::NamedMutex(const std::string& name)
    : shared_(OpenShared<Shared>(name, &Shared::Initialise, false)) {}

NamedMutex::~NamedMutex() {
  if (shared_) CloseShared(shared_);
}

bool NamedMutex::valid() const { return shared_ != nullptr; }

WaitResult NamedMutex::lock(int timeoutMs) {
  if (!shared_) return WaitResult::Failed;
  if (timeoutMs < 0)
    return FromLockResult(&shared_->mutex, pthread_mutex_lock(&shared_->mutex), false);
  const timespec deadline = Deadline(CLOCK_REALTIME, timeoutMs);
  return FromLockResult(&shared_->mutex, pthread_mutex_timedlock(&shared_->mutex, &deadline), true);
}

void NamedMutex::unlock() {
  if (shared_) pthread_mutex_unlock(&shared_->mutex);
}

NamedEvent::NamedEvent(const std::string& name, bool initialState)
    : shared_(OpenShared<Shared>(name, &Shared::Initialise, initialState)) {}

NamedEvent::~NamedEvent() {
  if (shared_) CloseShared(shared_);
}

bool NamedEvent::valid() const { return shared_ != nullptr; }

void NamedEvent::set() {
  if (!shared_ || !shared_->Lock()) return;
  shared_->signalled = 1;
  pthread_cond_signal(&shared_->condition);
  pthread_mutex_unlock(&shared_->mutex);
}

WaitResult NamedEvent::wait(int timeoutMs) {
  if (!shared_ || !shared_->Lock()) return WaitResult::Failed;
  const timespec deadline = Deadline(CLOCK_MONOTONIC, timeoutMs < 0 ? 0 : timeoutMs);
  while (!shared_->signalled) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (timeoutMs >= 0 && !Before(now, deadline)) break;
    timespec slice = Deadline(CLOCK_MONOTONIC, kWaitSliceMs);
    if (timeoutMs >= 0 && Before(deadline, slice)) slice = deadline;
    const int result = pthread_cond_timedwait(&shared_->condition, &shared_->mutex, &slice);
    if (result == EOWNERDEAD) pthread_mutex_consistent(&shared_->mutex);
  }
  const bool acquired = shared_->signalled != 0;
  shared_->signalled = 0;
  pthread_mutex_unlock(&shared_->mutex);
  return acquired ? WaitResult::Acquired : WaitResult::Timeout;
}

}  // namespace platform
