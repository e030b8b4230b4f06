#include "uikit/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace uikit {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<DisplayMode> g_displayMode{DisplayMode::Auto};

struct QueueEntry {
  Message message;
  std::function<void()> task;  // internal work for the window (repaint, notifications, input)
};

struct Timer {
  unsigned period;
  Clock::time_point next;
};

// One per UI thread: posted messages, timers and (on X11) the thread's display connection.
struct ThreadQueue {
  ThreadQueue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ThreadQueue() {
    if (inputMethod) XCloseIM(inputMethod);
    if (display) XCloseDisplay(display);
    close(wakeFd);
  }
  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
  }
  void Push(QueueEntry entry) {
    {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
    }
    Wake();
  }

  std::mutex mutex;
  std::deque<QueueEntry> entries;
  std::map<std::pair<WindowHandle, unsigned>, Timer> timers;
  int wakeFd;
  Display* display = nullptr;
  bool displayTried = false;
  XIM inputMethod = nullptr;
  std::map<::Window, WindowImplBase*> xWindows;
  std::vector<MessageFilter*> filters;
  bool quit = false;
  int exitCode = 0;
};

std::shared_ptr<ThreadQueue>& ThisThreadQueue() {
  thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  return queue;
}

struct Registered {
  WindowImplBase* window;
  std::shared_ptr<ThreadQueue> queue;
};

std::mutex g_registryMutex;
std::map<WindowHandle, Registered> g_registry;
WindowHandle g_nextHandle = 1;

std::shared_ptr<ThreadQueue> QueueOf(WindowHandle handle) {
  std::lock_guard lock(g_registryMutex);
  auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second.queue;
}

WindowImplBase* WindowOnThisThread(WindowHandle handle) {
  std::lock_guard lock(g_registryMutex);
  auto it = g_registry.find(handle);
  if (it == g_registry.end() || it->second.queue != ThisThreadQueue()) return nullptr;
  return it->second.window;
}

Display* ThreadDisplay(ThreadQueue& queue) {
  if (queue.displayTried) return queue.display;
  queue.displayTried = true;
  DisplayMode mode = g_displayMode.load();
  if (mode == DisplayMode::Offscreen) return nullptr;
  static std::once_flag threadsInitialised;
  std::call_once(threadsInitialised, [] { XInitThreads(); });
  const char* name = std::getenv("DISPLAY");
  if (mode == DisplayMode::Auto && (!name || !*name)) return nullptr;
  queue.display = XOpenDisplay(nullptr);
  if (queue.display) {
    XSetLocaleModifiers("");
    queue.inputMethod = XOpenIM(queue.display, nullptr, nullptr, nullptr);
    if (!queue.inputMethod) {
      XSetLocaleModifiers("@im=none");
      queue.inputMethod = XOpenIM(queue.display, nullptr, nullptr, nullptr);
    }
  }
  return queue.display;
}

Atom GetAtom(Display* display, const char* name) { return XInternAtom(display, name, False); }

bool HasWindowManager(Display* display) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         GetAtom(display, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                         &actual, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    found = true;
  }
  if (data) XFree(data);
  return found;
}

void SendNetActive(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = GetAtom(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager-like source, so the request is honoured
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Backend: an X11 window, or nothing but a position when offscreen.

struct WindowImplBase::Backend {
  std::shared_ptr<ThreadQueue> queue;
  Display* display = nullptr;
  ::Window xwindow = 0;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  XIC inputContext = nullptr;
  cairo_surface_t* xsurface = nullptr;
  Rect rect;  // screen position and size
  bool shown = false;
  bool minimized = false;
  bool dragging = false;
  Point dragStart;
  Rect dragRect;
  Edit* pasteTarget = nullptr;
  Atom wmDelete = 0;

  ~Backend() {
    if (xsurface) cairo_surface_destroy(xsurface);
    if (inputContext) XDestroyIC(inputContext);
    if (display && xwindow) {
      queue->xWindows.erase(xwindow);
      XDestroyWindow(display, xwindow);
      if (colormap) XFreeColormap(display, colormap);
      XFlush(display);
    }
  }

  void MoveResize() {
    if (!display) return;
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PMinSize | PMaxSize | USPosition;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = hints.min_width = hints.max_width = rect.width();
    hints.height = hints.min_height = hints.max_height = rect.height();
    XSetWMNormalHints(display, xwindow, &hints);
    XMoveResizeWindow(display, xwindow, rect.left, rect.top, rect.width(), rect.height());
    if (xsurface) cairo_xlib_surface_set_size(xsurface, rect.width(), rect.height());
    XFlush(display);
  }

  void Present(const Image& image, const Rect& area) {
    if (!display || !shown || minimized) return;
    cairo_t* cr = cairo_create(xsurface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xsurface);
    XFlush(display);
  }
};

// ---------------------------------------------------------------------------------------------
// Free functions

void SetDisplayMode(DisplayMode mode) { g_displayMode = mode; }

DisplayMode CurrentDisplayMode() {
  return ThreadDisplay(*ThisThreadQueue()) ? DisplayMode::X11 : DisplayMode::Offscreen;
}

void AddMessageFilter(MessageFilter* filter) { ThisThreadQueue()->filters.push_back(filter); }

void RemoveMessageFilter(MessageFilter* filter) { std::erase(ThisThreadQueue()->filters, filter); }

bool PostMessage(WindowHandle window, unsigned message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
  auto queue = QueueOf(window);
  if (!queue) return false;
  queue->Push({{window, message, wParam, lParam}, nullptr});
  return true;
}

void PostQuitMessage(int exitCode) {
  ThisThreadQueue()->Push({{0, WM_QUIT, std::uintptr_t(exitCode), 0}, nullptr});
}

bool IsWindow(WindowHandle window) { return QueueOf(window) != nullptr; }

void ReleaseThreadDisplay() {
  ThreadQueue& queue = *ThisThreadQueue();
  if (!queue.xWindows.empty()) return;
  if (queue.inputMethod) XCloseIM(queue.inputMethod);
  if (queue.display) XCloseDisplay(queue.display);
  queue.inputMethod = nullptr;
  queue.display = nullptr;
  queue.displayTried = false;
}

namespace {

void ProcessXEvents(ThreadQueue& queue);

// Takes the next message, waiting for one; false on the quit message.
bool GetMessage(ThreadQueue& queue, QueueEntry& out, bool wait) {
  while (true) {
    if (queue.display) ProcessXEvents(queue);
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
      // Timers fire when nothing else waits, as WM_TIMER does.
      for (auto& [key, timer] : queue.timers) {
        if (timer.next <= now) {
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
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*nextTimer - now).count() + 1);
    }
    pollfd fds[2] = {{queue.wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = 1;
    if (queue.display) {
      XFlush(queue.display);
      if (XPending(queue.display)) continue;
      fds[1].fd = ConnectionNumber(queue.display);
      count = 2;
    }
    poll(fds, count, timeout);
    std::uint64_t drained;
    while (read(queue.wakeFd, &drained, sizeof drained) > 0) {
    }
  }
}

void Dispatch(ThreadQueue& queue, const QueueEntry& entry) {
  if (entry.message.window == 0 && !entry.task) return;
  WindowImplBase* window = WindowOnThisThread(entry.message.window);
  if (!window) return;  // closed meanwhile
  if (entry.task) {
    entry.task();
    return;
  }
  for (MessageFilter* filter : queue.filters) {
    if (filter->PreTranslateMessage(entry.message)) return;
  }
  window->DispatchMessageToWindow(entry.message);
}

}  // namespace

int RunMessageLoop() {
  auto queue = ThisThreadQueue();
  queue->quit = false;
  QueueEntry entry;
  while (GetMessage(*queue, entry, true)) Dispatch(*queue, entry);
  return queue->exitCode;
}

bool PumpMessages() {
  auto queue = ThisThreadQueue();
  QueueEntry entry;
  while (true) {
    if (!GetMessage(*queue, entry, false)) return false;
    if (entry.message.message == 0 && !entry.task) return true;
    Dispatch(*queue, entry);
  }
}

bool ActivateWindowByClass(const std::string& className) {
  static std::once_flag threadsInitialised;
  std::call_once(threadsInitialised, [] { XInitThreads(); });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  ::Window root = DefaultRootWindow(display);
  std::vector<::Window> candidates;
  // Managed windows are listed by the window manager; without one, walk the root's children
  // and their children (a reparenting manager without the list puts clients one level down).
  std::function<void(::Window, int)> collect = [&](::Window parent, int depth) {
    ::Window rootReturn, parentReturn, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      candidates.push_back(children[i]);
      if (depth > 0) collect(children[i], depth - 1);
    }
    if (children) XFree(children);
  };
  collect(root, 1);
  ::Window found = 0;
  for (::Window candidate : candidates) {
    XClassHint hint{};
    if (XGetClassHint(display, candidate, &hint)) {
      bool match = (hint.res_class && className == hint.res_class) ||
                   (hint.res_name && className == hint.res_name);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (match) {
        found = candidate;
        break;
      }
    }
  }
  if (found) {
    XMapRaised(display, found);
    if (HasWindowManager(display)) SendNetActive(display, found);
    XFlush(display);
  }
  XCloseDisplay(display);
  return found != 0;
}

// ---------------------------------------------------------------------------------------------
// WindowImplBase

WindowImplBase::WindowImplBase() {
  BindNotification("click", [this](Notification& n) { OnClick(n); });
}

WindowImplBase::~WindowImplBase() {
  if (handle_ && !destroyed_) {
    std::lock_guard lock(g_registryMutex);
    g_registry.erase(handle_);
  }
  manager_.SetHost(nullptr);
  manager_.RemoveNotifier(this);
}

bool WindowImplBase::Create(WindowHandle owner, const std::string& title, int x, int y, int width,
                            int height) {
  std::shared_ptr<SkinSource> skin;
  std::string error;
  switch (GetResourceType()) {
    case ResourceType::ZipResource:
      skin = OpenResourceSkin(GetResourceID(), kSkinResourceType, &error);
      break;
    case ResourceType::ZipFile:
      skin = OpenSkinPath(GetZipFileName(), &error);
      break;
    case ResourceType::Folder:
      skin = OpenSkinPath(GetSkinFolder(), &error);
      break;
  }
  if (!skin ||
      !manager_.LoadLayout(skin, GetSkinFile(), &error,
                           GetResourceType() == ResourceType::Folder ? "" : GetSkinFolder())) {
    std::fprintf(stderr, "uikit: window %s: %s\n", GetWindowClassName().c_str(), error.c_str());
    return false;
  }
  auto queue = ThisThreadQueue();
  owner_ = owner;
  manager_.SetOwnerThread(std::this_thread::get_id());
  manager_.AddNotifier(this);
  Size size = manager_.GetWindowAttributes().size;
  if (size.cx <= 0 || size.cy <= 0) size = {width, height};
  manager_.SetClientSize(size);
  backBuffer_ = Image::Create(size.cx, size.cy);

  backend_ = std::make_unique<Backend>();
  backend_->queue = queue;
  backend_->rect = {x, y, x + size.cx, y + size.cy};
  {
    std::lock_guard lock(g_registryMutex);
    handle_ = g_nextHandle++;
    g_registry[handle_] = {this, queue};
  }

  if (Display* display = ThreadDisplay(*queue)) {
    Backend& b = *backend_;
    b.display = display;
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
    int depth = DefaultDepth(display, screen);
    b.visual = DefaultVisual(display, screen);
    XVisualInfo info;
    if (manager_.GetWindowAttributes().transparent &&
        XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
      b.visual = info.visual;
      depth = 32;
      b.colormap = XCreateColormap(display, RootWindow(display, screen), b.visual, AllocNone);
      attributes.colormap = b.colormap;
      mask |= CWColormap;
    }
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | KeyPressMask | FocusChangeMask |
                            LeaveWindowMask | PropertyChangeMask;
    b.xwindow = XCreateWindow(display, RootWindow(display, screen), x, y, size.cx, size.cy, 0,
                              depth, InputOutput, b.visual, mask, &attributes);
    queue->xWindows[b.xwindow] = this;
    std::string className = GetWindowClassName();
    XClassHint classHint{className.data(), className.data()};
    XSetClassHint(display, b.xwindow, &classHint);
    XStoreName(display, b.xwindow, title.c_str());
    XChangeProperty(display, b.xwindow, GetAtom(display, "_NET_WM_NAME"),
                    GetAtom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    long pid = getpid();
    XChangeProperty(display, b.xwindow, GetAtom(display, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    // Undecorated: the skin draws the whole window.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom motifAtom = GetAtom(display, "_MOTIF_WM_HINTS");
    XChangeProperty(display, b.xwindow, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    b.wmDelete = GetAtom(display, "WM_DELETE_WINDOW");
    XSetWMProtocols(display, b.xwindow, &b.wmDelete, 1);
    if (owner) {
      std::lock_guard lock(g_registryMutex);
      auto it = g_registry.find(owner);
      if (it != g_registry.end() && it->second.window->backend_ &&
          it->second.window->backend_->xwindow) {
        XSetTransientForHint(display, b.xwindow, it->second.window->backend_->xwindow);
      }
    }
    if (queue->inputMethod) {
      b.inputContext =
          XCreateIC(queue->inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                    XNClientWindow, b.xwindow, XNFocusWindow, b.xwindow, nullptr);
    }
    b.xsurface = cairo_xlib_surface_create(display, b.xwindow, b.visual, size.cx, size.cy);
    b.MoveResize();
  }
  manager_.SetHost(this);
  InitWindow();
  Notification init;
  init.type = "windowinit";
  init.sender = manager_.GetRoot();
  manager_.SendNotify(std::move(init));
  return true;
}

void WindowImplBase::ShowWindow(bool show) {
  if (!backend_) return;
  backend_->shown = show;
  backend_->minimized = false;
  if (backend_->display) {
    if (show) {
      XMapRaised(backend_->display, backend_->xwindow);
      if (HasWindowManager(backend_->display)) SendNetActive(backend_->display, backend_->xwindow);
    } else {
      XUnmapWindow(backend_->display, backend_->xwindow);
    }
    XFlush(backend_->display);
  }
  RequestRepaint();
}

int WindowImplBase::ShowModal() {
  WindowHandle self = handle_;
  auto ownerQueue = QueueOf(owner_);
  auto setOwnerEnabled = [this](bool enable) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(owner_);
    if (it != g_registry.end()) it->second.window->enabled_ = enable;
  };
  setOwnerEnabled(false);
  ShowWindow(true);
  auto queue = ThisThreadQueue();
  QueueEntry entry;
  int code = 0;
  while (IsWindow(self)) {
    if (!GetMessage(*queue, entry, true)) {
      // A quit message ends the modal loop and then the outer loop too.
      PostQuitMessage(queue->exitCode);
      break;
    }
    Dispatch(*queue, entry);
  }
  code = lastCloseCode_;
  setOwnerEnabled(true);
  return code;
}

void WindowImplBase::Close(int code) { PostMessage(WM_CLOSE, static_cast<std::uintptr_t>(code)); }

void WindowImplBase::CenterWindow() {
  if (!backend_) return;
  Rect& rect = backend_->rect;
  int screenWidth = 1024, screenHeight = 768;
  if (backend_->display) {
    screenWidth = DisplayWidth(backend_->display, DefaultScreen(backend_->display));
    screenHeight = DisplayHeight(backend_->display, DefaultScreen(backend_->display));
  }
  int width = rect.width(), height = rect.height();
  rect.left = std::max(0, (screenWidth - width) / 2);
  rect.top = std::max(0, (screenHeight - height) / 2);
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
  backend_->MoveResize();
}

void WindowImplBase::ResizeClient(int width, int height) {
  if (!backend_ || width <= 0 || height <= 0) return;
  backend_->rect.right = backend_->rect.left + width;
  backend_->rect.bottom = backend_->rect.top + height;
  manager_.SetClientSize({width, height});
  {
    std::lock_guard lock(backBufferMutex_);
    backBuffer_ = Image::Create(width, height);
  }
  backend_->MoveResize();
  RequestRepaint();
}

void WindowImplBase::MoveWindow(int x, int y) {
  if (!backend_) return;
  Rect& rect = backend_->rect;
  rect = {x, y, x + rect.width(), y + rect.height()};
  backend_->MoveResize();
}

Rect WindowImplBase::GetWindowRect() const { return backend_ ? backend_->rect : Rect{}; }

Point WindowImplBase::ClientToScreen(Point point) const {
  if (backend_ && backend_->display) {
    int x, y;
    ::Window child;
    XTranslateCoordinates(backend_->display, backend_->xwindow,
                          DefaultRootWindow(backend_->display), point.x, point.y, &x, &y, &child);
    return {x, y};
  }
  Rect rect = GetWindowRect();
  return {rect.left + point.x, rect.top + point.y};
}

void WindowImplBase::Minimize() {
  if (!backend_) return;
  backend_->minimized = true;
  if (backend_->display) {
    if (HasWindowManager(backend_->display)) {
      XIconifyWindow(backend_->display, backend_->xwindow, DefaultScreen(backend_->display));
    } else {
      XUnmapWindow(backend_->display, backend_->xwindow);  // nobody would show an icon
    }
    XFlush(backend_->display);
  }
}

void WindowImplBase::Restore() {
  if (!backend_) return;
  if (backend_->shown) ShowWindow(true);
}

bool WindowImplBase::IsMinimized() const { return backend_ && backend_->minimized; }

bool WindowImplBase::IsShown() const { return backend_ && backend_->shown && !backend_->minimized; }

void WindowImplBase::EnableWindow(bool enable) { enabled_ = enable; }

bool WindowImplBase::IsWindowEnabled() const { return enabled_; }

void WindowImplBase::SetIcon(int resourceId) {
  auto blob = FindResource(resourceId, kIconResourceType);
  if (!blob || !backend_ || !backend_->display) return;
  auto icon =
      Image::FromPng(std::string_view(reinterpret_cast<const char*>(blob->data), blob->size));
  if (!icon) return;
  std::vector<long> data;
  for (int size : {16, 32, 48, 64}) {
    auto scaled = Image::Create(size, size);
    cairo_t* cr = cairo_create(scaled->surface());
    cairo_scale(cr, double(size) / icon->width(), double(size) / icon->height());
    cairo_set_source_surface(cr, icon->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(scaled->surface());
    data.push_back(size);
    data.push_back(size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) data.push_back(static_cast<long>(scaled->PixelAt(x, y)));
    }
  }
  XChangeProperty(backend_->display, backend_->xwindow, GetAtom(backend_->display, "_NET_WM_ICON"),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(backend_->display);
}

void WindowImplBase::SetTimer(unsigned id, unsigned periodMs) {
  auto queue = QueueOf(handle_);
  if (!queue) return;
  {
    std::lock_guard lock(queue->mutex);
    queue->timers[{handle_, id}] = {std::max(1u, periodMs),
                                    Clock::now() + std::chrono::milliseconds(periodMs)};
  }
  queue->Wake();
}

void WindowImplBase::KillTimer(unsigned id) {
  auto queue = QueueOf(handle_);
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->timers.erase({handle_, id});
}

bool WindowImplBase::PostMessage(unsigned message, std::uintptr_t wParam,
                                 std::intptr_t lParam) const {
  return uikit::PostMessage(handle_, message, wParam, lParam);
}

LRESULT WindowImplBase::SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (WindowOnThisThread(handle_) == this) return HandleMessage(message, wParam, lParam);
  PostMessage(message, wParam, lParam);
  return 0;
}

void WindowImplBase::DrawImageDirect(const Image& image, const Rect& dest) {
  {
    std::lock_guard lock(backBufferMutex_);
    if (!backBuffer_) return;
    cairo_t* cr = cairo_create(backBuffer_->surface());
    cairo_rectangle(cr, dest.left, dest.top, dest.width(), dest.height());
    cairo_clip(cr);
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, double(dest.width()) / image.width(), double(dest.height()) / image.height());
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(backBuffer_->surface());
    if (backend_) backend_->Present(*backBuffer_, dest);
  }
}

std::shared_ptr<Image> WindowImplBase::Capture() {
  if (repaintPending_ && WindowOnThisThread(handle_) == this) Paint();
  std::lock_guard lock(backBufferMutex_);
  if (!backBuffer_) return nullptr;
  auto copy = Image::Create(backBuffer_->width(), backBuffer_->height());
  cairo_t* cr = cairo_create(copy->surface());
  cairo_set_source_surface(cr, backBuffer_->surface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy->surface());
  return copy;
}

void WindowImplBase::InjectInput(const InputEvent& event) {
  PostToOwner([this, event] { HandleInputEvent(event); });
}

void WindowImplBase::BindNotification(const std::string& type,
                                      std::function<void(Notification&)> handler) {
  notifyMap_[type] = std::move(handler);
}

void WindowImplBase::RequestRepaint() {
  if (repaintPending_.exchange(true)) return;
  PostToOwner([this] { Paint(); });
}

void WindowImplBase::PostToOwner(std::function<void()> fn) {
  auto queue = QueueOf(handle_);
  if (queue) queue->Push({{handle_, 0, 0, 0}, std::move(fn)});
}

void WindowImplBase::RequestPaste(Edit* edit) {
  if (!backend_ || !backend_->display) {
    // Offscreen: nobody else has a clipboard.
    return;
  }
  backend_->pasteTarget = edit;
  Display* display = backend_->display;
  XConvertSelection(display, GetAtom(display, "CLIPBOARD"), GetAtom(display, "UTF8_STRING"),
                    GetAtom(display, "UIKIT_PASTE"), backend_->xwindow, CurrentTime);
  XFlush(display);
}

void WindowImplBase::Paint() {
  repaintPending_ = false;
  std::lock_guard lock(backBufferMutex_);
  if (!backBuffer_) return;
  cairo_t* cr = cairo_create(backBuffer_->surface());
  manager_.Render(cr);
  cairo_destroy(cr);
  cairo_surface_flush(backBuffer_->surface());
  if (backend_)
    backend_->Present(*backBuffer_, {0, 0, backBuffer_->width(), backBuffer_->height()});
}

void WindowImplBase::HandleInputEvent(const InputEvent& event) {
  if (!enabled_) return;
  if (event.kind == InputKind::ButtonDown && event.button == 1 &&
      manager_.IsCaptionAt(event.point) && backend_ && backend_->display) {
    backend_->dragging = true;
    backend_->dragStart = ClientToScreen(event.point);
    backend_->dragRect = backend_->rect;
    return;
  }
  if (backend_ && backend_->dragging) {
    if (event.kind == InputKind::MouseMove) {
      Point now = ClientToScreen(event.point);
      MoveWindow(backend_->dragRect.left + now.x - backend_->dragStart.x,
                 backend_->dragRect.top + now.y - backend_->dragStart.y);
      backend_->dragStart = now;
      backend_->dragRect = backend_->rect;
      return;
    }
    if (event.kind == InputKind::ButtonUp) {
      backend_->dragging = false;
      return;
    }
  }
  bool used = manager_.DispatchInput(event);
  if (!used && event.kind == InputKind::KeyDown &&
      (event.key == keys::kEscape || event.key == keys::kReturn ||
       event.key == keys::kKeypadEnter)) {
    unsigned vk = event.key == keys::kEscape ? VK_ESCAPE : VK_RETURN;
    HandleMessage(WM_KEYDOWN, vk, 0);
  }
}

void WindowImplBase::DispatchMessageToWindow(const Message& message) {
  HandleMessage(message.message, message.wParam, message.lParam);
}

LRESULT WindowImplBase::HandleCustomMessage(unsigned, std::uintptr_t, std::intptr_t,
                                            bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(unsigned, std::uintptr_t, std::intptr_t, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(unsigned message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
  bool handled = false;
  LRESULT result = HandleCustomMessage(message, wParam, lParam, handled);
  if (handled) return result;
  switch (message) {
    case WM_SYSCOMMAND:
      result = OnSysCommand(message, wParam, lParam, handled);
      if (handled) return result;
      if (wParam == SC_CLOSE) Close(2);
      if (wParam == SC_MINIMIZE) Minimize();
      if (wParam == SC_RESTORE) Restore();
      return 0;
    case WM_CLOSE:
      lastCloseCode_ = static_cast<int>(wParam);
      Destroy();
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE || wParam == VK_RETURN)
        ResponseDefaultKeyEvent(static_cast<unsigned>(wParam));
      return 0;
    default:
      return 0;
  }
}

void WindowImplBase::OnClick(Notification& notification) {
  std::string name = notification.sender ? notification.sender->GetName() : "";
  if (name == "closebtn") Close(2);
  if (name == "minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
}

void WindowImplBase::Notify(Notification& notification) {
  auto it = notifyMap_.find(notification.type);
  if (it != notifyMap_.end()) it->second(notification);
}

void WindowImplBase::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  WindowHandle handle = handle_;
  {
    std::lock_guard lock(g_registryMutex);
    g_registry.erase(handle);
  }
  if (auto queue = ThisThreadQueue()) {
    std::lock_guard lock(queue->mutex);
    std::erase_if(queue->timers, [handle](const auto& t) { return t.first.first == handle; });
  }
  manager_.SetHost(nullptr);
  backend_.reset();
  OnFinalMessage(handle);  // may delete this
}

// ---------------------------------------------------------------------------------------------
// X events

namespace {

void ProcessXEvents(ThreadQueue& queue) {
  while (XPending(queue.display)) {
    XEvent event;
    XNextEvent(queue.display, &event);
    if (XFilterEvent(&event, None)) continue;
    auto it = queue.xWindows.find(event.xany.window);
    if (it == queue.xWindows.end()) continue;
    it->second->HandleXEvent(&event);
  }
}

}  // namespace

void WindowImplBase::HandleXEvent(const void* xevent) {
  const XEvent& event = *static_cast<const XEvent*>(xevent);
  Backend& b = *backend_;
  Display* display = b.display;
  InputEvent input;
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) {
        std::lock_guard lock(backBufferMutex_);
        if (backBuffer_)
          b.Present(*backBuffer_, {0, 0, backBuffer_->width(), backBuffer_->height()});
      }
      return;
    case MapNotify:
      b.minimized = false;
      b.shown = true;
      RequestRepaint();
      return;
    case UnmapNotify:
      if (b.shown) b.minimized = true;
      return;
    case ConfigureNotify:
      return;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == b.wmDelete) {
        PostMessage(WM_SYSCOMMAND, SC_CLOSE);
      }
      return;
    case FocusIn:
      if (b.inputContext) XSetICFocus(b.inputContext);
      return;
    case FocusOut:
      if (b.inputContext) XUnsetICFocus(b.inputContext);
      return;
    case SelectionNotify: {
      Edit* target = b.pasteTarget;
      b.pasteTarget = nullptr;
      if (!target || event.xselection.property == None) return;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, b.xwindow, event.xselection.property, 0, 1 << 20, True,
                             AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
          data) {
        target->InsertText(std::string(reinterpret_cast<char*>(data), count));
      }
      if (data) XFree(data);
      return;
    }
    case MotionNotify:
      input.kind = InputKind::MouseMove;
      input.point = {event.xmotion.x, event.xmotion.y};
      break;
    case LeaveNotify:
      input.kind = InputKind::MouseLeave;
      break;
    case ButtonPress:
    case ButtonRelease: {
      input.point = {event.xbutton.x, event.xbutton.y};
      unsigned button = event.xbutton.button;
      if (button == 4 || button == 5) {
        if (event.type == ButtonRelease) return;
        input.kind = InputKind::Wheel;
        input.wheel = button == 4 ? -1 : 1;
        break;
      }
      if (button == 2 && event.type == ButtonPress) {
        // Middle click pastes the primary selection into an edit.
        if (auto* edit = dynamic_cast<Edit*>(manager_.FindControlAt(input.point))) {
          edit->SetFocus();
          b.pasteTarget = edit;
          XConvertSelection(display, XA_PRIMARY, GetAtom(display, "UTF8_STRING"),
                            GetAtom(display, "UIKIT_PASTE"), b.xwindow, CurrentTime);
        }
        return;
      }
      input.kind = event.type == ButtonPress ? InputKind::ButtonDown : InputKind::ButtonUp;
      input.button = static_cast<int>(button);
      break;
    }
    case KeyPress: {
      char buffer[64];
      KeySym keysym = NoSymbol;
      Status status = 0;
      XKeyEvent key = event.xkey;
      int length;
      if (b.inputContext) {
        length =
            Xutf8LookupString(b.inputContext, &key, buffer, sizeof buffer - 1, &keysym, &status);
        if (status == XBufferOverflow) length = 0;
        if (status == XLookupNone) return;
        if (status == XLookupChars) keysym = NoSymbol;
      } else {
        length = XLookupString(&key, buffer, sizeof buffer - 1, &keysym, nullptr);
      }
      input.modifiers = key.state & (ShiftMask | ControlMask);
      if (keysym != NoSymbol) {
        InputEvent down;
        down.kind = InputKind::KeyDown;
        down.key = static_cast<unsigned>(keysym);
        down.modifiers = input.modifiers;
        HandleInputEvent(down);
        if (destroyed_) return;
      }
      std::string text(buffer, std::max(0, length));
      if (text.empty() || (key.state & ControlMask) || static_cast<unsigned char>(text[0]) < 0x20 ||
          text[0] == 0x7f)
        return;
      input.kind = InputKind::Text;
      input.text = text;
      break;
    }
    default:
      return;
  }
  HandleInputEvent(input);
}

}  // namespace uikit
