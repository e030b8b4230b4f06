// Where a window shows: an X window, or only a place on a virtual screen (internal).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "message_queue.h"
#include "uikit/window.h"

namespace uikit::detail {

// The input a backend reports in screen pixels, in a window's layout units.
InputEvent InputInUnits(const InputEvent& event, double scale);

// What a backend reports to, on the owner window's thread.
class BackendClient {
 public:
  virtual ~BackendClient() = default;
  // The window whose thread serves the events; a backend stops handling an event once that
  // window is gone.
  virtual WindowImplBase& Owner() = 0;
  virtual void OnInput(const InputEvent& event) = 0;
  // The server lost the pixels: show the back buffer again.
  virtual void OnExposed() = 0;
  virtual void OnMapped() {}
  virtual void OnUnmapped() {}
  // The window manager placed the window (screen coordinates of its top-left corner).
  virtual void OnMoved(Point) {}
  virtual void OnFocusLost() {}
  virtual void OnCloseRequest() {}
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Whether the window is on a real screen (it can then be dragged).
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
  // Cuts the window to the union of the rectangles (RoundedOutline's banded form).
  virtual void SetShape(const std::vector<Rect>& outline) = 0;
  // Asks for the clipboard's text; it arrives through edit->InsertText() later.
  virtual void RequestPaste(Edit* edit) = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
};

enum class WindowRole {
  TopLevel,  // a window of its own, for the window manager
  DropDown,  // a popup list: override-redirect, takes the pointer while shown
  ToolTip,   // a popup note: override-redirect, no input
};

struct BackendOptions {
  WindowRole role = WindowRole::TopLevel;
  std::string className;
  std::string title;
  Rect rect;
  bool transparent = false;
  unsigned long ownerNativeId = 0;
};

// nullptr when the thread has no display (offscreen mode, or no X server).
std::unique_ptr<WindowBackend> CreateX11Backend(BackendClient& client,
                                                std::shared_ptr<ThreadQueue> queue,
                                                const BackendOptions& options);
std::unique_ptr<WindowBackend> CreateOffscreenBackend(const BackendOptions& options);
// Whether windows created on the calling thread get an X window.
bool ThreadHasDisplay(ThreadQueue& queue);
// Screen pixels per layout unit for windows of the thread (see CurrentDisplayScale()).
double ThreadDisplayScale(ThreadQueue& queue);

}  // namespace uikit::detail
