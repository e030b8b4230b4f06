#include "uikit/window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "accessibility.h"
#include "backend.h"
#include "drawing.h"
#include "popup.h"

namespace uikit {

using detail::QueueOf;
using detail::ThisThreadQueue;
using detail::WindowOnThisThread;

namespace {

// Keys of the window's delayed tasks; of those due, the smaller key runs first.
constexpr int kPaintTask = 0;
constexpr int kToolTipTask = 1;
constexpr int kIconTask = 2;

int ToPixels(int units, double scale) { return static_cast<int>(std::lround(units * scale)); }

int ToUnits(int pixels, double scale) {
  return scale == 1 ? pixels : static_cast<int>(std::floor(pixels / scale));
}

Rect ToPixels(const Rect& rect, double scale) {
  return {ToPixels(rect.left, scale), ToPixels(rect.top, scale), ToPixels(rect.right, scale),
          ToPixels(rect.bottom, scale)};
}

}  // namespace

InputEvent detail::InputInUnits(const InputEvent& event, double scale) {
  InputEvent scaled = event;
  scaled.point = {ToUnits(event.point.x, scale), ToUnits(event.point.y, scale)};
  return scaled;
}

// What the window's backend reports, on the window's thread.
class detail::WindowClient final : public BackendClient {
 public:
  explicit WindowClient(WindowImplBase& window) : window_(window) {}
  WindowImplBase& Owner() override { return window_; }
  void OnInput(const InputEvent& event) override {
    window_.HandleInputEvent(InputInUnits(event, window_.GetScale()));
  }
  void OnExposed() override {
    // A paint on its way shows the whole buffer; until then it holds an older picture (before
    // the first paint, none at all).
    if (window_.repaintPending_) return;
    std::lock_guard lock(window_.backBufferMutex_);
    window_.PresentBackBuffer();
  }
  void OnMapped() override {
    {
      std::lock_guard lock(window_.stateMutex_);
      window_.minimized_ = false;
      window_.shown_ = true;
    }
    window_.RequestRepaint();
  }
  void OnUnmapped() override {
    {
      std::lock_guard lock(window_.stateMutex_);
      if (window_.shown_) window_.minimized_ = true;
    }
    window_.CloseDropDown();
    window_.HideToolTip();
  }
  void OnMoved(Point topLeft) override {
    std::lock_guard lock(window_.stateMutex_);
    window_.rect_ =
        window_.rect_.offset(topLeft.x - window_.rect_.left, topLeft.y - window_.rect_.top);
  }
  void OnFocusLost() override {
    window_.CloseDropDown();
    window_.HideToolTip();
  }
  void OnCloseRequest() override { window_.PostMessage(WM_SYSCOMMAND, SC_CLOSE); }

 private:
  WindowImplBase& window_;
};

WindowImplBase::WindowImplBase() {
  BindNotification("click", [this](Notification& n) { OnClick(n); });
}

WindowImplBase::~WindowImplBase() {
  detail::AccessibleWindowClosed(*this);
  if (handle_ && !destroyed_) detail::ForgetWindow(handle_);
  manager_.SetHost(nullptr);
  manager_.RemoveNotifier(this);
  if (dropDown_) dropDown_->Release();
  if (toolTip_) toolTip_->Release();
  backend_.reset();
}

bool WindowImplBase::BuildLayout(std::string* error) {
  std::shared_ptr<SkinSource> skin;
  switch (GetResourceType()) {
    case ResourceType::ZipResource:
      skin = OpenResourceSkin(GetResourceID(), kSkinResourceType, error);
      break;
    case ResourceType::ZipFile:
      skin = OpenSkinPath(GetZipFileName(), error);
      break;
    case ResourceType::Folder:
      skin = OpenSkinPath(GetSkinFolder(), error);
      break;
  }
  return skin &&
         manager_.LoadLayout(skin, GetSkinFile(), error,
                             GetResourceType() == ResourceType::Folder ? "" : GetSkinFolder());
}

bool WindowImplBase::Create(WindowHandle owner, const std::string& title, int x, int y, int width,
                            int height) {
  detail::PrepareTextRendering();
  std::string error;
  if (!BuildLayout(&error)) {
    std::fprintf(stderr, "uikit: window %s: %s\n", GetWindowClassName().c_str(), error.c_str());
    return false;
  }
  OnLayoutBuilt();
  className_ = GetWindowClassName();
  auto queue = ThisThreadQueue();
  owner_ = owner;
  {
    std::lock_guard lock(stateMutex_);
    accessibleRole_ = owner ? AccessibleWindowRole::Dialog : AccessibleWindowRole::Frame;
    accessibleName_ = title;
  }
  manager_.SetOwnerThread(std::this_thread::get_id());
  manager_.AddNotifier(this);
  manager_.SetScale(detail::ThreadDisplayScale(*queue));
  manager_.PrefetchShownImages();
  Size size = manager_.GetWindowAttributes().size;
  if (size.cx <= 0 || size.cy <= 0) size = {width, height};
  manager_.SetClientSize(size);
  const Size pixels = manager_.GetDeviceSize();
  backBuffer_ = Image::Create(pixels.cx, pixels.cy);
  {
    std::lock_guard lock(stateMutex_);
    rect_ = {x, y, x + pixels.cx, y + pixels.cy};
  }
  handle_ = detail::RegisterWindow(this, queue);

  detail::BackendOptions options;
  options.className = className_;
  options.title = title;
  options.rect = rect_;
  options.transparent = manager_.GetWindowAttributes().transparent;
  bool ownerRightToLeft = false;
  if (owner) {
    detail::WithWindow(owner, [&](WindowImplBase& ownerWindow) {
      if (ownerWindow.backend_) options.ownerNativeId = ownerWindow.backend_->NativeId();
      ownerRightToLeft = ownerWindow.manager_.IsRightToLeft();
    });
  }
  // An owned window (a box, a dialog) reads in its owner's direction unless it sets its own.
  manager_.SetRightToLeft(ownerRightToLeft);
  client_ = std::make_unique<detail::WindowClient>(*this);
  backend_ = detail::CreateX11Backend(*client_, queue, options);
  if (!backend_) backend_ = detail::CreateOffscreenBackend(options);
  {
    std::lock_guard lock(stateMutex_);
    screenSize_ = backend_->ScreenSize();
  }
  dropDown_ =
      std::make_unique<detail::Popup>(*this, detail::WindowRole::DropDown, backend_->NativeId());
  toolTip_ =
      std::make_unique<detail::Popup>(*this, detail::WindowRole::ToolTip, backend_->NativeId());
  manager_.SetHost(this);
  detail::StartAccessibilityBridge();
  InitWindow();
  detail::AccessibleWindowOpened(*this);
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
  if (!show) {
    CloseDropDown();
    HideToolTip();
  } else {
    UpdateShape();
  }
  backend_->Show(show);
  RequestRepaint();
  detail::AccessibleWindowShown(*this, show);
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
  manager_.SetClientSize({width, height});
  const Size pixels = manager_.GetDeviceSize();
  Rect rect;
  {
    std::lock_guard lock(stateMutex_);
    rect_.right = rect_.left + pixels.cx;
    rect_.bottom = rect_.top + pixels.cy;
    rect = rect_;
  }
  {
    std::lock_guard lock(backBufferMutex_);
    backBuffer_ = Image::Create(pixels.cx, pixels.cy);
  }
  backend_->SetGeometry(rect);
  if (IsShown()) UpdateShape();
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
  const double scale = GetScale();
  const Point pixels{ToPixels(point.x, scale), ToPixels(point.y, scale)};
  if (!backend_) return pixels;
  return backend_->ClientToScreen(pixels);
}

void WindowImplBase::Minimize() {
  if (!backend_) return;
  {
    std::lock_guard lock(stateMutex_);
    minimized_ = true;
  }
  CloseDropDown();
  HideToolTip();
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

bool WindowImplBase::IsWindowEnabled() const { return enabled_ && modalWindowsOpen_ == 0; }

void WindowImplBase::SetIcon(int resourceId) {
  auto blob = FindResource(resourceId, kIconResourceType);
  if (!blob || !backend_ || !backend_->IsOnScreen()) return;
  // Decoding the picture and scaling it to the sizes a desktop shows takes longer than a paint
  // of the whole window: it waits until the window's thread has nothing else to do.
  detail::ScheduleTask(handle_, kIconTask, std::chrono::milliseconds(0), [this, blob] {
    auto icon =
        Image::FromPng(std::string_view(reinterpret_cast<const char*>(blob->data), blob->size));
    if (icon && backend_) backend_->SetIcon(*icon);
  });
}

void WindowImplBase::SetAccessibleWindow(AccessibleWindowRole role, const std::string& name) {
  std::lock_guard lock(stateMutex_);
  accessibleRole_ = role;
  accessibleName_ = name;
}

AccessibleWindowRole WindowImplBase::GetAccessibleRole() const {
  std::lock_guard lock(stateMutex_);
  return accessibleRole_;
}

std::string WindowImplBase::GetAccessibleName() const {
  std::lock_guard lock(stateMutex_);
  return accessibleName_;
}

void WindowImplBase::DrawImageDirect(const Image& image, const Rect& area) {
  const Rect dest = ToPixels(area, GetScale());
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
  // As WM_PAINT: once nothing else waits, so what was posted before (a language's last touches)
  // is in the picture and a burst of changes paints once.
  detail::ScheduleTask(handle_, kPaintTask, std::chrono::milliseconds(0), [this] { Paint(); });
}

void WindowImplBase::RequestPaste(Edit* edit) {
  if (backend_) backend_->RequestPaste(edit);
}

void WindowImplBase::SetClipboardText(const std::string& text) {
  if (backend_) backend_->SetClipboardText(text);
}

Rect WindowImplBase::PopupBounds() const {
  const double scale = GetScale();
  std::lock_guard lock(stateMutex_);
  return {-ToUnits(rect_.left, scale), -ToUnits(rect_.top, scale),
          ToUnits(screenSize_.cx - rect_.left, scale), ToUnits(screenSize_.cy - rect_.top, scale)};
}

Rect WindowImplBase::GetPopupRect(PopupKind kind) const {
  const auto& popup = kind == PopupKind::DropDown ? dropDown_ : toolTip_;
  return popup ? popup->ScreenRect() : Rect{};
}

std::shared_ptr<Image> WindowImplBase::CapturePopup(PopupKind kind) const {
  const auto& popup = kind == PopupKind::DropDown ? dropDown_ : toolTip_;
  return popup ? popup->Capture() : nullptr;
}

std::string WindowImplBase::GetToolTipText() const {
  std::lock_guard lock(stateMutex_);
  return toolTipText_;
}

void WindowImplBase::SetToolTipDelay(unsigned ms) { toolTipDelay_ = ms; }

Size WindowImplBase::RoundCornerPixels() const {
  const Size round = manager_.GetWindowAttributes().roundCorner;
  if (round.cx <= 0 || round.cy <= 0) return {};
  const double scale = GetScale();
  return {ToPixels(round.cx, scale), ToPixels(round.cy, scale)};
}

std::shared_ptr<Image> WindowImplBase::GetShape() const {
  const Size round = RoundCornerPixels();
  if (round.cx <= 0) return nullptr;
  return detail::MakeRoundedShape(manager_.GetDeviceSize(), round);
}

void WindowImplBase::UpdateShape() {
  const Size round = RoundCornerPixels();
  if (round.cx <= 0 || !backend_) return;
  const Size size = manager_.GetDeviceSize();
  {
    std::lock_guard lock(stateMutex_);
    if (size == shapeOnScreen_) return;
    shapeOnScreen_ = size;
  }
  backend_->SetShape(detail::RoundedOutline(size, round));
}

void WindowImplBase::CloseDropDown() {
  if (Combo* combo = manager_.GetOpenCombo()) combo->SetDropDownOpen(false);
  if (dropDown_) dropDown_->Hide();
}

void WindowImplBase::UpdatePopups() {
  Combo* combo = IsShown() ? manager_.GetOpenCombo() : nullptr;
  Rect list = combo ? combo->GetDropDownRect() : Rect{};
  if (list.empty()) {
    dropDown_->Hide();
    return;
  }
  dropDown_->Show(list, [&](cairo_t* cr) {
    std::lock_guard lock(manager_.Mutex());
    combo->PaintDropDown(cr);
  });
}

void WindowImplBase::TrackToolTip(const InputEvent& event) {
  switch (event.kind) {
    case InputKind::MouseMove: {
      lastPointer_ = event.point;
      Control* hot = manager_.GetHotControl();
      if (hot == toolTipControl_) return;
      HideToolTip();
      toolTipControl_ = hot;
      toolTipDismissed_ = false;
      if (hot && !hot->GetToolTip().empty()) {
        detail::ScheduleTask(handle_, kToolTipTask, std::chrono::milliseconds(toolTipDelay_.load()),
                             [this] { ShowToolTip(); });
      }
      return;
    }
    case InputKind::MouseLeave:
      toolTipControl_ = nullptr;
      HideToolTip();
      return;
    default:
      // A press, the wheel or a key puts the tooltip away until another control is hot.
      toolTipDismissed_ = true;
      HideToolTip();
      return;
  }
}

void WindowImplBase::ShowToolTip() {
  Control* hot = manager_.GetHotControl();
  if (!hot || hot != toolTipControl_ || toolTipDismissed_ || !IsShown()) return;
  std::string text = hot->GetToolTip();
  if (text.empty()) return;
  TextStyle style;
  style.font = manager_.GetFont(-1);
  style.color = 0xFF202020;
  style.wrap = true;
  style.valign = VAlign::Top;
  constexpr int kPadX = 6, kPadY = 4, kMaxWidth = 360;
  Size textSize = MeasureText(text, style, kMaxWidth);
  int width = textSize.cx + 2 * kPadX + 1, height = textSize.cy + 2 * kPadY;
  // Below the pointer, kept on the screen; above it when there is no room below.
  Rect bounds = PopupBounds();
  int left = std::clamp(lastPointer_.x, bounds.left, std::max(bounds.left, bounds.right - width));
  int top = lastPointer_.y + 20;
  if (top + height > bounds.bottom) top = std::max(bounds.top, lastPointer_.y - 4 - height);
  Rect rect{left, top, left + width, top + height};
  toolTip_->Show(rect, [&](cairo_t* cr) {
    detail::SetSourceColor(cr, 0xFFFFFFF0);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill_preserve(cr);
    detail::SetSourceColor(cr, 0xFF8C9199);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    DrawText(cr, {rect.left + kPadX, rect.top + kPadY, rect.right - kPadX, rect.bottom - kPadY},
             text, style);
  });
  std::lock_guard lock(stateMutex_);
  toolTipText_ = text;
}

void WindowImplBase::HideToolTip() {
  detail::CancelTask(handle_, kToolTipTask);
  if (toolTip_) toolTip_->Hide();
  std::lock_guard lock(stateMutex_);
  toolTipText_.clear();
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
  UpdatePopups();
}

void WindowImplBase::HandleInputEvent(const InputEvent& event) {
  if (!IsWindowEnabled()) return;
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
  TrackToolTip(event);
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
  detail::AccessibleWindowClosed(*this);
  detail::ForgetWindow(handle);
  // The windows this one owns go with it (close code 0), on their own threads.
  for (auto& [ownedWindow, ownedQueue] : detail::WindowsOwnedBy(handle)) {
    WindowHandle owned = ownedWindow;  // a lambda cannot capture a structured binding (C++20)
    ownedQueue->Push({{owned, 0, 0, 0}, [owned] {
                        if (WindowImplBase* window = WindowOnThisThread(owned)) {
                          window->lastCloseCode_ = 0;
                          window->Destroy();
                        }
                      }});
  }
  manager_.SetHost(nullptr);
  {
    std::lock_guard lock(stateMutex_);
    shown_ = minimized_ = false;
    toolTipText_.clear();
  }
  dropDown_->Release();
  toolTip_->Release();
  if (modalCode_) *modalCode_ = lastCloseCode_;
  {
    std::lock_guard lock(backBufferMutex_);
    backend_.reset();
  }
  OnFinalMessage(handle);  // may delete this
}

}  // namespace uikit
