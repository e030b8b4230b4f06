/*
 * Gives each thread a message queue and makes windows reachable by handle from other threads. A
 * registry maps each handle to its window and its thread's queue; a post adds an entry there,
 * while a send from another thread queues a record and waits until the window's thread has
 * completed it. GetMessage() picks the next piece of work and Dispatch() hands it to the window;
 * RunMessageLoop(), PumpMessages() and ShowModal() are loops around these two. Waiting threads
 * sleep in poll() on their queue's wakeFd, so whoever adds work must call Wake() afterwards.
 */
#include "message_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace uikit {
namespace detail {
namespace {

// The window pointer is not owned. The shared queue pointer keeps the queue alive even after its
// thread has ended.
struct Registered {
  WindowImplBase* window;
  std::shared_ptr<ThreadQueue> queue;
};

// Guards both the map and the handle counter below.
std::mutex g_registryMutex;
std::map<WindowHandle, Registered> g_registry;
// Counting starts at 1, which leaves 0 to mean "no window".
WindowHandle g_nextHandle = 1;

}  // namespace

// Non-blocking, so the loops that drain it end once the counter is empty.
ThreadQueue::ThreadQueue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadQueue::~ThreadQueue() {
  eventSource.reset();
  close(wakeFd);
}

// An eventfd adds up what is written, so many wakes merge into one and a wake sent before poll()
// still ends it. The result can be ignored: a write refused because the counter is full means the
// descriptor is readable already.
void ThreadQueue::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
}

void ThreadQueue::Push(QueueEntry entry) {
  {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  Wake();
}

// Completes the waiting sends for one window with 0, or those for all windows when the handle is
// 0. The rest keep their order.
void ThreadQueue::FailSentMessages(WindowHandle window) {
  std::vector<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard lock(mutex);
    auto kept = std::stable_partition(sent.begin(), sent.end(), [window](const auto& s) {
      return window != 0 && s->message.window != window;
    });
    failed.assign(kept, sent.end());
    sent.erase(kept, sent.end());
  }
  // Done after the queue's lock is released, since Complete() takes the record's own lock and
  // wakes the sender.
  for (auto& message : failed) message->Complete(0);
}

void SentMessage::Complete(LRESULT value) {
  {
    std::lock_guard lock(mutex);
    result = value;
    done = true;
  }
  // The wake comes after done is set, so the sender finds the result when it looks again.
  sender->Wake();
}

std::shared_ptr<ThreadQueue> ThisThreadQueue() {
  // Senders waiting on a thread that ends get 0 instead of waiting forever.
  struct Holder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~Holder() {
      {
        std::lock_guard lock(queue->mutex);
        // Must be set before the queued sends are failed. SendAndWait() checks it under the same
        // lock, so a send either sees the flag or is already queued and gets failed below.
        queue->threadEnded = true;
      }
      queue->FailSentMessages(0);
    }
  };
  thread_local Holder holder;
  return holder.queue;
}

WindowHandle RegisterWindow(WindowImplBase* window, std::shared_ptr<ThreadQueue> queue) {
  std::lock_guard lock(g_registryMutex);
  WindowHandle handle = g_nextHandle++;
  g_registry[handle] = {window, std::move(queue)};
  return handle;
}

// Unregisters first, then clears the window's timers and tasks, then releases the senders waiting
// for it. A second call for the same handle finds nothing and returns.
void ForgetWindow(WindowHandle handle) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(handle);
    if (it == g_registry.end()) return;
    queue = it->second.queue;
    g_registry.erase(it);
  }
  {
    std::lock_guard lock(queue->mutex);
    std::erase_if(queue->timers, [handle](const auto& t) { return t.first.first == handle; });
    std::erase_if(queue->delayed, [handle](const auto& t) { return t.first.first == handle; });
  }
  // After unregistering: a send queued from now on sees the window gone (see SendAndWait).
  queue->FailSentMessages(handle);
}

// The shared pointer keeps the queue usable after the lock is released, even if the window goes
// away meanwhile.
std::shared_ptr<ThreadQueue> QueueOf(WindowHandle handle) {
  std::lock_guard lock(g_registryMutex);
  auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second.queue;
}

// A window of another thread gives null just like an unknown handle. SendMessage() takes null as
// the sign to go through the queue, where unknown handles are sorted out.
WindowImplBase* WindowOnThisThread(WindowHandle handle) {
  std::lock_guard lock(g_registryMutex);
  auto it = g_registry.find(handle);
  if (it == g_registry.end() || it->second.queue != ThisThreadQueue()) return nullptr;
  return it->second.window;
}

// Returns copies, so the caller can work through them without holding the registry lock.
std::vector<std::pair<WindowHandle, std::shared_ptr<ThreadQueue>>> WindowsOwnedBy(
    WindowHandle owner) {
  std::vector<std::pair<WindowHandle, std::shared_ptr<ThreadQueue>>> owned;
  std::lock_guard lock(g_registryMutex);
  for (auto& [handle, entry] : g_registry) {
    if (entry.window->GetOwner() == owner) owned.emplace_back(handle, entry.queue);
  }
  return owned;
}

// The match runs under the registry lock, which is not recursive, so it must not call QueueOf(),
// IsWindow() or anything else that takes it.
WindowImplBase* FindRegisteredWindow(const std::function<bool(WindowImplBase&)>& match) {
  std::lock_guard lock(g_registryMutex);
  for (auto& [handle, entry] : g_registry) {
    if (match(*entry.window)) return entry.window;
  }
  return nullptr;
}

// Holding the lock keeps the window registered while fn runs, on whichever thread. As above, fn
// must not use the registry itself.
bool WithWindow(WindowHandle handle, const std::function<void(WindowImplBase&)>& fn) {
  std::lock_guard lock(g_registryMutex);
  auto it = g_registry.find(handle);
  if (it == g_registry.end()) return false;
  fn(*it->second.window);
  return true;
}

void ScheduleTask(WindowHandle window, int key, std::chrono::milliseconds delay,
                  std::function<void()> task) {
  auto queue = QueueOf(window);
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    // A second task with the same window and key replaces the first, including its due time.
    queue->delayed[{window, key}] = {Clock::now() + delay, std::move(task)};
  }
  // A thread asleep in poll() has to work out its timeout anew.
  queue->Wake();
}

// Removes only a task that is still waiting, not one GetMessage() has already taken out.
void CancelTask(WindowHandle window, int key) {
  auto queue = QueueOf(window);
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->delayed.erase({window, key});
}

// Must run on the queue's own thread. Each record is taken out under the lock but handled without
// it, because a handler may send messages itself and get back here.
void ServeSentMessages(ThreadQueue& queue) {
  while (true) {
    std::shared_ptr<SentMessage> next;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.sent.empty()) return;
      next = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    LRESULT result = 0;
    if (WindowImplBase* window = WindowOnThisThread(next->message.window)) {
      result = next->task ? next->task() : window->DispatchMessageToWindow(next->message);
    }
    // Completed even when the window is gone, with 0, or the sender would wait on.
    next->Complete(result);
  }
}

namespace {

void WaitForWake(ThreadQueue& queue) {
  pollfd fd{queue.wakeFd, POLLIN, 0};
  poll(&fd, 1, -1);
  std::uint64_t drained;
  // One read resets the counter to zero; the next one fails and ends the loop.
  while (read(queue.wakeFd, &drained, sizeof drained) > 0) {
  }
}

}  // namespace

// Serves sends to its own thread while it waits. If A sends to B and B's handler sends back to A,
// A answers from inside this loop; otherwise both would wait for each other.
LRESULT SendAndWait(WindowHandle window, std::shared_ptr<SentMessage> sent) {
  auto target = QueueOf(window);
  auto self = ThisThreadQueue();
  if (!target) return 0;
  sent->message.window = window;
  sent->sender = self;
  {
    // Queued only while the window is registered: a window destroyed after this point fails
    // the record in ForgetWindow(), which takes this lock after unregistering.
    std::lock_guard lock(target->mutex);
    // QueueOf() takes the registry lock while the queue's lock is held, so no code may take the
    // two in the opposite order.
    if (target->threadEnded || QueueOf(window) != target) return 0;
    target->sent.push_back(sent);
  }
  target->Wake();
  while (true) {
    ServeSentMessages(*self);
    {
      std::lock_guard lock(sent->mutex);
      if (sent->done) return sent->result;
    }
    // This may use up a wake meant for a posted entry. Nothing is lost, since GetMessage() looks
    // through the entries before it sleeps.
    WaitForWake(*self);
  }
}

// Takes work in a fixed order: sent messages, events from the source, posted entries, due tasks,
// due timers. Returns false only for WM_QUIT, with the code left in the queue's exitCode. With
// wait off and nothing to do it returns true and an empty entry, which PumpMessages() reads as
// idle.
bool GetMessage(ThreadQueue& queue, QueueEntry& out, bool wait) {
  while (true) {
    ServeSentMessages(queue);
    if (queue.eventSource) queue.eventSource->DispatchPending();
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> nextTimer;
    {
      std::lock_guard lock(queue.mutex);
      if (!queue.entries.empty()) {
        out = std::move(queue.entries.front());
        queue.entries.pop_front();
        if (out.message.message == WM_QUIT) {
          queue.exitCode = static_cast<int>(out.message.wParam);
          return false;
        }
        return true;
      }
      for (auto it = queue.delayed.begin(); it != queue.delayed.end(); ++it) {
        if (it->second.due <= now) {
          out = {{it->first.first, 0, 0, 0}, std::move(it->second.task)};
          queue.delayed.erase(it);
          return true;
        }
        // Remembers the earliest time still to come, which becomes the poll timeout.
        if (!nextTimer || it->second.due < *nextTimer) nextTimer = it->second.due;
      }
      // Timers fire when nothing else waits, as WM_TIMER does.
      for (auto& [key, timer] : queue.timers) {
        if (timer.next <= now) {
          // Counts from the planned time so that small delays do not add up, but skips beats long
          // missed. With a period of 100 due at 1000, firing at 1030 sets 1100, while firing at
          // 1250 sets 1250 rather than 1100.
          timer.next = std::max(timer.next + std::chrono::milliseconds(timer.period), now);
          out = {{key.first, WM_TIMER, key.second, 0}, nullptr};
          return true;
        }
        if (!nextTimer || timer.next < *nextTimer) nextTimer = timer.next;
      }
    }
    if (!wait) {
      out = {};
      return true;
    }
    int timeout = -1;
    if (nextTimer) {
      // The cast cuts off fractions, so 0.4 ms would become 0 and the loop would spin until the
      // time came; adding 1 sleeps just past it.
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*nextTimer - now).count() + 1);
    }
    pollfd fds[2] = {{queue.wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = 1;
    if (queue.eventSource) {
      if (queue.eventSource->FlushAndCheckPending()) continue;
      fds[1].fd = queue.eventSource->Fd();
      count = 2;
    }
    // Work added since the lock was released has made wakeFd readable, so this returns at once.
    poll(fds, count, timeout);
    std::uint64_t drained;
    while (read(queue.wakeFd, &drained, sizeof drained) > 0) {
    }
  }
}

// Tasks are dropped with their window just as messages are, so a task never runs after its window
// was unregistered.
void Dispatch(ThreadQueue& queue, const QueueEntry& entry) {
  if (entry.message.window == 0 && !entry.task) return;
  WindowImplBase* window = WindowOnThisThread(entry.message.window);
  if (!window) return;  // closed meanwhile
  if (entry.task) {
    entry.task();
    return;
  }
  // Filters see posted messages and timers; tasks and sent messages do not pass through here.
  for (MessageFilter* filter : queue.filters) {
    if (filter->PreTranslateMessage(entry.message)) return;
  }
  window->DispatchMessageToWindow(entry.message);
}

}  // namespace detail

using detail::QueueEntry;
using detail::QueueOf;
using detail::ThisThreadQueue;

// Filters belong to the calling thread's queue, which keeps only the pointer. A filter must
// therefore be removed, on the same thread, before it is destroyed.
void AddMessageFilter(MessageFilter* filter) { ThisThreadQueue()->filters.push_back(filter); }

void RemoveMessageFilter(MessageFilter* filter) { std::erase(ThisThreadQueue()->filters, filter); }

// True means the message was queued, not that it was handled: the window may close before its turn
// comes.
bool PostMessage(WindowHandle window, unsigned message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
  auto queue = QueueOf(window);
  if (!queue) return false;
  queue->Push({{window, message, wParam, lParam}, nullptr});
  return true;
}

// Ends the calling thread's loop only after the entries already posted there.
void PostQuitMessage(int exitCode) {
  ThisThreadQueue()->Push({{0, WM_QUIT, std::uintptr_t(exitCode), 0}, nullptr});
}

bool IsWindow(WindowHandle window) { return QueueOf(window) != nullptr; }

WindowImplBase* FindWindow(std::string_view className) {
  return detail::FindRegisteredWindow(
      [className](WindowImplBase& window) { return window.className_ == className; });
}

LRESULT SendMessage(WindowHandle window, unsigned message, std::uintptr_t wParam,
                    std::intptr_t lParam) {
  // On the window's own thread the handler is called directly, ahead of everything posted.
  // Queueing the send would make the thread wait for itself.
  if (WindowImplBase* own = detail::WindowOnThisThread(window)) {
    return own->DispatchMessageToWindow({window, message, wParam, lParam});
  }
  auto sent = std::make_shared<detail::SentMessage>();
  sent->message = {window, message, wParam, lParam};
  return detail::SendAndWait(window, std::move(sent));
}

int RunMessageLoop() {
  auto queue = ThisThreadQueue();
  QueueEntry entry;
  while (detail::GetMessage(*queue, entry, true)) detail::Dispatch(*queue, entry);
  return queue->exitCode;
}

// Handles what is ready without sleeping. False means a quit message was taken, so the caller
// should stop its own loop.
bool PumpMessages() {
  auto queue = ThisThreadQueue();
  QueueEntry entry;
  while (true) {
    if (!detail::GetMessage(*queue, entry, false)) return false;
    if (entry.message.message == 0 && !entry.task) return true;
    detail::Dispatch(*queue, entry);
  }
}

void WindowImplBase::SetTimer(unsigned id, unsigned periodMs) {
  auto queue = QueueOf(handle_);
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    // Setting the same id again restarts that timer with the new period. A period of 0 is stored
    // as 1, with the first tick due at once.
    queue->timers[{handle_, id}] = {std::max(1u, periodMs),
                                    detail::Clock::now() + std::chrono::milliseconds(periodMs)};
  }
  queue->Wake();
}

void WindowImplBase::KillTimer(unsigned id) {
  auto queue = QueueOf(handle_);
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    queue->timers.erase({handle_, id});
  }
  // On the window's own thread there is no other thread's handler to wait for.
  if (queue == ThisThreadQueue()) return;
  // From another thread: wait until a WM_TIMER handler running on the window's thread right now
  // has returned, so nothing of the timer happens after KillTimer() and the caller's next
  // changes come after the timer's last ones.
  auto barrier = std::make_shared<detail::SentMessage>();
  barrier->task = [] { return LRESULT{0}; };
  detail::SendAndWait(handle_, std::move(barrier));
}

bool WindowImplBase::PostMessage(unsigned message, std::uintptr_t wParam,
                                 std::intptr_t lParam) const {
  return uikit::PostMessage(handle_, message, wParam, lParam);
}

LRESULT WindowImplBase::SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return uikit::SendMessage(handle_, message, wParam, lParam);
}

// The task is silently dropped if the window is gone now or by the time its turn comes.
void WindowImplBase::PostToOwner(std::function<void()> fn) {
  auto queue = QueueOf(handle_);
  if (queue) queue->Push({{handle_, 0, 0, 0}, std::move(fn)});
}

int WindowImplBase::ShowModal() {
  // Copied because this object may be deleted while the loop runs. After ShowWindow() nothing here
  // may touch a member through this.
  WindowHandle self = handle_;
  WindowHandle owner = owner_;
  // A count rather than a flag, so several modal windows of one owner can overlap. Without an
  // owner this does nothing.
  detail::WithWindow(owner, [](WindowImplBase& window) { ++window.modalWindowsOpen_; });
  int code = 0;
  modalCode_ = &code;  // Destroy() leaves the code there before OnFinalMessage() may delete this
  ShowWindow(true);
  auto queue = ThisThreadQueue();
  QueueEntry entry;
  while (IsWindow(self)) {
    if (!detail::GetMessage(*queue, entry, true)) {
      // A quit message ends the modal loop and the window, then the outer loop too.
      int exitCode = queue->exitCode;
      if (WindowImplBase* window = detail::WindowOnThisThread(self)) {
        window->lastCloseCode_ = 0;
        window->Destroy();
      }
      // GetMessage() has already taken the quit message out, so it is posted again for the outer
      // loop.
      PostQuitMessage(exitCode);
      break;
    }
    detail::Dispatch(*queue, entry);
  }
  // Looked up again by handle, since the owner may have been closed in the meantime; then nothing
  // happens.
  detail::WithWindow(owner, [](WindowImplBase& window) { --window.modalWindowsOpen_; });
  return code;
}

}  // namespace uikit
