#include "uikit/window.h"

#include <cairo.h>

#include <cstdio>

#include "backend.h"

namespace uikit {

using detail::QueueOf;
using detail::ThisThreadQueue;
using detail::WindowOnThisThread;

void detail::WindowAccess::OnMapped(WindowImplBase& window) {
  {
    std::lock_guard lock(window.stateMutex_);
    window.minimized_ = false;
    window.shown_ = true;
  }
  window.RequestRepaint();
}

void detail::WindowAccess::OnUnmapped(WindowImplBase& window) {
  std::lock_guard lock(window.stateMutex_);
  if (window.shown_) window.minimized_ = true;
}

void detail::WindowAccess::OnExposed(WindowImplBase& window) {
  std::lock_guard lock(window.backBufferMutex_);
  window.PresentBackBuffer();
}

WindowImplBase::WindowImplBase() {
  BindNotification("click", [this](Notification& n) { OnClick(n); });
}

WindowImplBase::~WindowImplBase() {
  if (handle_ && !destroyed_) detail::UnregisterWindow(handle_);
  manager_.SetHost(nullptr);
  manager_.RemoveNotifier(this);
  backend_.reset();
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
  {
    std::lock_guard lock(stateMutex_);
    rect_ = {x, y, x + size.cx, y + size.cy};
  }
  handle_ = detail::RegisterWindow(this, queue);

  detail::BackendOptions options;
  options.className = GetWindowClassName();
  options.title = title;
  options.rect = rect_;
  options.transparent = manager_.GetWindowAttributes().transparent;
  if (owner) {
    detail::WithWindow(owner, [&](WindowImplBase& ownerWindow) {
      if (ownerWindow.backend_) options.ownerNativeId = ownerWindow.backend_->NativeId();
    });
  }
  backend_ = detail::CreateX11Backend(*this, queue, options);
  if (!backend_) backend_ = detail::CreateOffscreenBackend(options);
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
  {
    std::lock_guard lock(stateMutex_);
    shown_ = show;
    minimized_ = false;
  }
  backend_->Show(show);
  RequestRepaint();
}

void WindowImplBase::Close(int code) { PostMessage(WM_CLOSE, static_cast<std::uintptr_t>(code)); }

void WindowImplBase::CenterWindow() {
  if (!backend_) return;
  Size screen = backend_->ScreenSize();
  Rect rect;
  {
    std::lock_guard lock(stateMutex_);
    int width = rect_.width(), height = rect_.height();
    rect_.left = std::max(0, (screen.cx - width) / 2);
    rect_.top = std::max(0, (screen.cy - height) / 2);
    rect_.right = rect_.left + width;
    rect_.bottom = rect_.top + height;
    rect = rect_;
  }
  backend_->SetGeometry(rect);
}

void WindowImplBase::ResizeClient(int width, int height) {
  if (!backend_ || width <= 0 || height <= 0) return;
  Rect rect;
  {
    std::lock_guard lock(stateMutex_);
    rect_.right = rect_.left + width;
    rect_.bottom = rect_.top + height;
    rect = rect_;
  }
  manager_.SetClientSize({width, height});
  {
    std::lock_guard lock(backBufferMutex_);
    backBuffer_ = Image::Create(width, height);
  }
  backend_->SetGeometry(rect);
  RequestRepaint();
}

void WindowImplBase::MoveWindow(int x, int y) {
  if (!backend_) return;
  Rect rect;
  {
    std::lock_guard lock(stateMutex_);
    rect_ = {x, y, x + rect_.width(), y + rect_.height()};
    rect = rect_;
  }
  backend_->SetGeometry(rect);
}

Rect WindowImplBase::GetWindowRect() const {
  std::lock_guard lock(stateMutex_);
  return rect_;
}

Point WindowImplBase::ClientToScreen(Point point) const {
  if (!backend_) return point;
  return backend_->ClientToScreen(point);
}

void WindowImplBase::Minimize() {
  if (!backend_) return;
  {
    std::lock_guard lock(stateMutex_);
    minimized_ = true;
  }
  backend_->Minimize();
}

void WindowImplBase::Restore() {
  if (!backend_) return;
  bool shown;
  {
    std::lock_guard lock(stateMutex_);
    shown = shown_;
  }
  if (shown) ShowWindow(true);
}

bool WindowImplBase::IsMinimized() const {
  std::lock_guard lock(stateMutex_);
  return minimized_;
}

bool WindowImplBase::IsShown() const {
  std::lock_guard lock(stateMutex_);
  return shown_ && !minimized_;
}

void WindowImplBase::EnableWindow(bool enable) { enabled_ = enable; }

bool WindowImplBase::IsWindowEnabled() const { return enabled_; }

void WindowImplBase::SetIcon(int resourceId) {
  auto blob = FindResource(resourceId, kIconResourceType);
  if (!blob || !backend_ || !backend_->IsOnScreen()) return;
  auto icon =
      Image::FromPng(std::string_view(reinterpret_cast<const char*>(blob->data), blob->size));
  if (icon) backend_->SetIcon(*icon);
}

void WindowImplBase::DrawImageDirect(const Image& image, const Rect& dest) {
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
  if (backend_ && IsShown()) backend_->Present(*backBuffer_, dest);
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

void WindowImplBase::RequestPaste(Edit* edit) {
  if (backend_) backend_->RequestPaste(edit);
}

void WindowImplBase::PresentBackBuffer() {
  if (backBuffer_ && backend_ && IsShown()) {
    backend_->Present(*backBuffer_, {0, 0, backBuffer_->width(), backBuffer_->height()});
  }
}

void WindowImplBase::Paint() {
  repaintPending_ = false;
  std::lock_guard lock(backBufferMutex_);
  if (!backBuffer_) return;
  cairo_t* cr = cairo_create(backBuffer_->surface());
  manager_.Render(cr);
  cairo_destroy(cr);
  cairo_surface_flush(backBuffer_->surface());
  PresentBackBuffer();
}

void WindowImplBase::HandleInputEvent(const InputEvent& event) {
  if (!enabled_) return;
  bool onScreen = backend_ && backend_->IsOnScreen();
  if (event.kind == InputKind::ButtonDown && event.button == 1 &&
      manager_.IsCaptionAt(event.point) && onScreen) {
    dragging_ = true;
    dragStart_ = ClientToScreen(event.point);
    dragRect_ = GetWindowRect();
    return;
  }
  if (dragging_) {
    if (event.kind == InputKind::MouseMove) {
      Point now = ClientToScreen(event.point);
      MoveWindow(dragRect_.left + now.x - dragStart_.x, dragRect_.top + now.y - dragStart_.y);
      dragStart_ = now;
      dragRect_ = GetWindowRect();
      return;
    }
    if (event.kind == InputKind::ButtonUp) {
      dragging_ = false;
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

LRESULT WindowImplBase::DispatchMessageToWindow(const Message& message) {
  return HandleMessage(message.message, message.wParam, message.lParam);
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
  detail::UnregisterWindow(handle);
  auto queue = ThisThreadQueue();
  {
    std::lock_guard lock(queue->mutex);
    std::erase_if(queue->timers, [handle](const auto& t) { return t.first.first == handle; });
  }
  queue->FailSentMessages(handle);
  manager_.SetHost(nullptr);
  {
    std::lock_guard lock(stateMutex_);
    shown_ = minimized_ = false;
  }
  {
    std::lock_guard lock(backBufferMutex_);
    backend_.reset();
  }
  OnFinalMessage(handle);  // may delete this
}

}  // namespace uikit
