// Where a window shows: an X window, or only a place on a virtual screen (internal).
#pragma once

#include <memory>
#include <string>

#include "message_queue.h"
#include "uikit/window.h"

namespace uikit::detail {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Whether the window is on a real screen (it can then be dragged, and it has a clipboard).
  virtual bool IsOnScreen() const = 0;
  // The X window id; 0 offscreen.
  virtual unsigned long NativeId() const = 0;
  virtual void SetGeometry(const Rect& rect) = 0;
  virtual void Show(bool show) = 0;
  virtual void Minimize() = 0;
  // Copies the area of the back buffer to the screen.
  virtual void Present(const Image& image, const Rect& area) = 0;
  virtual Point ClientToScreen(Point point) const = 0;
  virtual Size ScreenSize() const = 0;
  virtual void SetIcon(const Image& icon) = 0;
  // Asks for the clipboard's text; it arrives through edit->InsertText() later.
  virtual void RequestPaste(Edit* edit) = 0;
};

struct BackendOptions {
  std::string className;
  std::string title;
  Rect rect;
  bool transparent = false;
  unsigned long ownerNativeId = 0;
};

// nullptr when the thread has no display (offscreen mode, or no X server).
std::unique_ptr<WindowBackend> CreateX11Backend(WindowImplBase& window,
                                                std::shared_ptr<ThreadQueue> queue,
                                                const BackendOptions& options);
std::unique_ptr<WindowBackend> CreateOffscreenBackend(const BackendOptions& options);
// Whether windows created on the calling thread get an X window.
bool ThreadHasDisplay(ThreadQueue& queue);

// The parts of a window its backend reaches, on the window's thread.
struct WindowAccess {
  static WindowBackend* Backend(WindowImplBase& window) { return window.backend_.get(); }
  // The window manager mapped the window, or unmapped it (minimised, when it was shown).
  static void OnMapped(WindowImplBase& window);
  static void OnUnmapped(WindowImplBase& window);
  // The server lost the window's pixels: show the whole back buffer again.
  static void OnExposed(WindowImplBase& window);
};

}  // namespace uikit::detail
