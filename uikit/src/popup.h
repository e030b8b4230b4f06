// Popup windows of a window: a combo's open list and tooltips (internal).
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <mutex>

#include "backend.h"

namespace uikit::detail {

// A borderless window above its owner, on the owner's thread. What it shows is drawn in the
// owner's client coordinates; its input goes to the owner in those coordinates too.
class Popup final : public BackendClient {
 public:
  // ownerNativeId: the owner's X window, or 0 for an offscreen owner.
  Popup(WindowImplBase& owner, WindowRole role, unsigned long ownerNativeId);
  ~Popup() override;
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  // Shows the popup over rect (owner's client coordinates, possibly outside the owner) with
  // what paint draws there; moves and repaints it when it shows already.
  void Show(const Rect& rect, const std::function<void(cairo_t*)>& paint);
  void Hide();
  // Hides it for good and lets go of its window (the owner is being destroyed).
  void Release();
  // Any thread: the screen rectangle while shown (else empty), and a copy of what it shows.
  Rect ScreenRect() const;
  std::shared_ptr<Image> Capture() const;

  WindowImplBase& Owner() override { return owner_; }
  void OnInput(const InputEvent& event) override;
  void OnExposed() override;

 private:
  WindowImplBase& owner_;
  WindowRole role_;
  unsigned long ownerNativeId_;
  std::unique_ptr<WindowBackend> backend_;
  Rect clientRect_;
  mutable std::mutex mutex_;  // guards what other threads read
  std::shared_ptr<Image> buffer_;
  Rect screenRect_;
  bool shown_ = false;
};

}  // namespace uikit::detail
