#include "platform/sync.h"

#include <dirent.h>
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
#include <string_view>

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

// Waits on the event are cut into slices so a signal swallowed by a waiter that died inside
// pthread_cond_wait cannot strand the others: they re-check the flag at least this often.
constexpr int kWaitSliceMs = 50;

// Named objects are scoped per user, as Windows scopes them per session.
std::string SharedMemoryPrefix() { return "/lumarest." + std::to_string(geteuid()) + "."; }

// Empty when the system root is not redirected.
std::string RedirectedRootSuffix() {
  const std::string root = SystemRoot();
  if (root.empty()) return {};
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : root) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
  char text[20];
  std::snprintf(text, sizeof text, ".%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string SharedMemoryName(const std::string& name) {
  std::string result = SharedMemoryPrefix();
  for (const char c : name) result.push_back(c == '/' ? '_' : c);
  return result + RedirectedRootSuffix();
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

// glibc keeps POSIX shared memory objects here; the folder is shared by every user (sticky).
constexpr char kSharedMemoryFolder[] = "/dev/shm";

std::string SharedMemoryPath(const std::string& shmName) { return kSharedMemoryFolder + shmName; }

// Another user may have created the name first, possibly with a locked mutex or crafted robust-list
// pointers inside: only a regular file of ours, private to us, is used.
bool Trusted(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 07777) == 0600;
}

off_t FileSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

template <typename Object>
Object* MapObject(int fd) {
  void* memory = mmap(nullptr, sizeof(Object), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return memory == MAP_FAILED ? nullptr : static_cast<Object*>(memory);
}

// Builds a complete object under a private name and links it to the public one, which never
// replaces an existing file: whoever opens the public name finds the magic already stored.
// nullptr with errno EEXIST when another creator published first.
template <typename Object>
Object* CreateAndPublish(const std::string& shmName, bool (*initialise)(Object*, bool),
                         bool argument) {
  static std::atomic<unsigned> serial{0};
  const std::string privatePath = SharedMemoryPath(shmName) + ".new." + std::to_string(getpid()) +
                                  "." + std::to_string(serial++);
  const int fd =
      open(privatePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(Object)) != 0) {
    close(fd);
    unlink(privatePath.c_str());
    return nullptr;
  }
  auto* object = MapObject<Object>(fd);
  bool published = false;
  if (object && initialise(object, argument)) {
    object->initialised.store(Object::kMagic, std::memory_order_release);
    published = link(privatePath.c_str(), SharedMemoryPath(shmName).c_str()) == 0;
  }
  const int error = errno;
  unlink(privatePath.c_str());
  if (published) return object;
  if (object) munmap(object, sizeof(Object));
  errno = error;
  return nullptr;
}

// Opens the named object, creating it when it does not exist. An untrusted object under our name
// is removed and replaced when we may remove it; otherwise the open fails.
template <typename Object>
Object* MapShared(const std::string& shmName, bool (*initialise)(Object*, bool), bool argument) {
  const std::string path = SharedMemoryPath(shmName);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (!Trusted(fd)) {
        close(fd);
        std::fprintf(stderr, "sync: %s is not a private object of this user; replacing it\n",
                     path.c_str());
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
        continue;
      }
      // Our own object of the other kind under the same name is left alone.
      if (FileSize(fd) != static_cast<off_t>(sizeof(Object))) {
        close(fd);
        return nullptr;
      }
      auto* object = MapObject<Object>(fd);
      if (!object) return nullptr;
      // Also refuses an object of the other kind that happens to have the same name.
      if (object->initialised.load(std::memory_order_acquire) == Object::kMagic) return object;
      munmap(object, sizeof(Object));
      return nullptr;
    }
    if (errno != ENOENT && errno != ELOOP) return nullptr;
    if (errno == ELOOP && unlink(path.c_str()) != 0) return nullptr;
    if (Object* object = CreateAndPublish(shmName, initialise, argument)) return object;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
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

void RemoveNamedObject(const std::string& name) {
  unlink(SharedMemoryPath(SharedMemoryName(name)).c_str());
}

void RemoveRedirectedNamedObjects() {
  const std::string suffix = RedirectedRootSuffix();
  if (suffix.empty()) return;
  const std::string prefix = SharedMemoryPrefix().substr(1);
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name.ends_with(suffix))
      unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
}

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
