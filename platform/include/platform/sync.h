// Named kernel objects shared between processes, in place of Windows' named mutexes and events.
// Both live in POSIX shared memory ("/lumarest.<uid>.<name>", with the hash of
// LUMAREST_SYSTEM_ROOT mixed in when it is set, so redirected tests do not meet the real objects).
// An object under that name that is not the caller's own with mode 0600 is never used: it is
// replaced when the caller may remove it, else opening fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Removes a named object's shared memory (tests and uninstallers); processes that have it open
// keep using it.
void RemoveNamedObject(const std::string& name);
// Removes every named object of a redirected system root (tests, when done with the root);
// nothing when the root is not redirected.
void RemoveRedirectedNamedObjects();

enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

// A recursive-free, process-shared mutex. When its owner dies, the next waiter acquires it and is
// told so (Abandoned), as with an abandoned Windows mutex; the data it guards may be inconsistent.
class NamedMutex {
 public:
  // Creates the object or opens the existing one. Check valid().
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const;
  // timeoutMs < 0 waits forever.
  WaitResult lock(int timeoutMs = -1);
  void unlock();

 private:
  struct Shared;
  Shared* shared_ = nullptr;
};

// An auto-reset event: set() releases exactly one waiter (or the next wait), then it is reset.
class NamedEvent {
 public:
  // initialState applies only when this call creates the object.
  NamedEvent(const std::string& name, bool initialState);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool valid() const;
  void set();
  // Acquired when signalled within timeoutMs (< 0: forever), else Timeout.
  WaitResult wait(int timeoutMs);

 private:
  struct Shared;
  Shared* shared_ = nullptr;
};

}  // namespace platform
