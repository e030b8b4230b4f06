// Per-thread message queues, the window registry and timers (internal).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "uikit/window.h"

namespace uikit::detail {

using Clock = std::chrono::steady_clock;

struct QueueEntry {
  Message message;
  std::function<void()> task;  // internal work for the window (repaint, notifications, input)
};

// A message another thread sent and waits on: the window's thread handles it before anything
// posted and hands the result back.
struct SentMessage {
  Message message;
  std::function<LRESULT()> task;  // internal work instead of a message
  std::shared_ptr<struct ThreadQueue> sender;
  std::mutex mutex;
  bool done = false;
  LRESULT result = 0;
  void Complete(LRESULT value);
};

struct Timer {
  unsigned period;
  Clock::time_point next;
};

// Internal one-shot work for a window, run when due (a tooltip's delay, say).
struct DelayedTask {
  Clock::time_point due;
  std::function<void()> task;
};

// What a thread waits on besides its own queue: its connection to the X server.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual int Fd() const = 0;
  // Handles every event that has arrived.
  virtual void DispatchPending() = 0;
  // Sends what is buffered; true when events wait already, so the thread must not sleep.
  virtual bool FlushAndCheckPending() = 0;
};

// One per UI thread: posted messages, timers and the thread's display connection.
struct ThreadQueue {
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  void Wake();
  void Push(QueueEntry entry);
  // Fails (result 0) what waits for window, or for every window when handle is 0.
  void FailSentMessages(WindowHandle window);

  std::mutex mutex;
  std::deque<QueueEntry> entries;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool threadEnded = false;  // nobody will serve this queue again
  std::map<std::pair<WindowHandle, unsigned>, Timer> timers;
  std::map<std::pair<WindowHandle, int>, DelayedTask> delayed;
  int wakeFd;
  // Opened on first use by the X11 backend; stays empty offscreen.
  std::unique_ptr<EventSource> eventSource;
  bool eventSourceTried = false;
  std::vector<MessageFilter*> filters;
  int exitCode = 0;
};

std::shared_ptr<ThreadQueue> ThisThreadQueue();

// The window registry: handle -> window and the queue of its thread.
WindowHandle RegisterWindow(WindowImplBase* window, std::shared_ptr<ThreadQueue> queue);
// Unregisters the window and drops its timers and delayed tasks; what other threads sent it
// and wait on answers 0.
void ForgetWindow(WindowHandle handle);
std::shared_ptr<ThreadQueue> QueueOf(WindowHandle handle);
// The window when it belongs to the calling thread, else nullptr.
WindowImplBase* WindowOnThisThread(WindowHandle handle);
// The windows whose owner is that window, with their threads' queues.
std::vector<std::pair<WindowHandle, std::shared_ptr<ThreadQueue>>> WindowsOwnedBy(
    WindowHandle owner);
// The first registered window that matches, looked at under the registry's lock.
WindowImplBase* FindRegisteredWindow(const std::function<bool(WindowImplBase&)>& match);
// Runs fn with the window under the registry's lock; false when the handle is unknown.
bool WithWindow(WindowHandle handle, const std::function<void(WindowImplBase&)>& fn);

// Runs task on the window's thread after delay, in place of an earlier one of the same key.
void ScheduleTask(WindowHandle window, int key, std::chrono::milliseconds delay,
                  std::function<void()> task);
void CancelTask(WindowHandle window, int key);

// Handles the messages other threads sent to the calling thread's windows.
void ServeSentMessages(ThreadQueue& queue);
// Runs the sent message on the window's thread and waits for it there, serving what other
// threads send to the calling thread meanwhile. 0 when the window is gone before it is handled.
LRESULT SendAndWait(WindowHandle window, std::shared_ptr<SentMessage> sent);

// Takes the next message, waiting for one when wait is set (an empty entry when nothing is
// due without waiting); false on the quit message.
bool GetMessage(ThreadQueue& queue, QueueEntry& out, bool wait);
void Dispatch(ThreadQueue& queue, const QueueEntry& entry);

}  // namespace uikit::detail
