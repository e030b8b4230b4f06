#include "popup.h"

namespace uikit::detail {

Popup::Popup(WindowImplBase& owner, WindowRole role, unsigned long ownerNativeId)
    : owner_(owner), role_(role), ownerNativeId_(ownerNativeId) {}

Popup::~Popup() = default;

void Popup::Show(const Rect& rect, const std::function<void(cairo_t*)>& paint) {
  if (rect.empty()) {
    Hide();
    return;
  }
  const double scale = owner_.GetScale();
  const Point origin = owner_.ClientToScreen({rect.left, rect.top});
  const Point end = owner_.ClientToScreen({rect.right, rect.bottom});
  const Rect screen{origin.x, origin.y, end.x, end.y};
  if (!backend_) {
    BackendOptions options;
    options.role = role_;
    options.className = role_ == WindowRole::DropDown ? "UIKIT_DropDown" : "UIKIT_ToolTip";
    options.rect = screen;
    options.ownerNativeId = ownerNativeId_;
    if (ownerNativeId_) backend_ = CreateX11Backend(*this, ThisThreadQueue(), options);
    if (!backend_) backend_ = CreateOffscreenBackend(options);
  }
  auto image = Image::Create(screen.width(), screen.height());
  if (!image) return;
  cairo_t* cr = cairo_create(image->surface());
  if (scale != 1) cairo_scale(cr, scale, scale);
  cairo_translate(cr, -rect.left, -rect.top);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
  bool wasShown;
  bool moved;
  {
    std::lock_guard lock(mutex_);
    wasShown = shown_;
    moved = !(screen == screenRect_);
    buffer_ = image;
    screenRect_ = screen;
    shown_ = true;
    clientRect_ = rect;
  }
  if (moved || !wasShown) backend_->SetGeometry(screen);
  if (!wasShown) backend_->Show(true);
  backend_->Present(*image, {0, 0, screen.width(), screen.height()});
}

void Popup::Hide() {
  {
    std::lock_guard lock(mutex_);
    if (!shown_) return;
    shown_ = false;
    screenRect_ = {};
    buffer_.reset();
  }
  if (backend_) backend_->Show(false);
}

void Popup::Release() {
  Hide();
  backend_.reset();
}

Rect Popup::ScreenRect() const {
  std::lock_guard lock(mutex_);
  return screenRect_;
}

std::shared_ptr<Image> Popup::Capture() const {
  std::lock_guard lock(mutex_);
  return buffer_;
}

void Popup::OnInput(const InputEvent& event) {
  if (role_ != WindowRole::DropDown) return;
  InputEvent translated = InputInUnits(event, owner_.GetScale());
  translated.point.x += clientRect_.left;
  translated.point.y += clientRect_.top;
  owner_.HandleInputEvent(translated);
}

void Popup::OnExposed() {
  std::shared_ptr<Image> image;
  {
    std::lock_guard lock(mutex_);
    if (!shown_) return;
    image = buffer_;
  }
  if (image && backend_) backend_->Present(*image, {0, 0, image->width(), image->height()});
}

}  // namespace uikit::detail
