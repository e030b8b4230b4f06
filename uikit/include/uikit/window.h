// Windows built from a skin layout, their message queues, timers and modal loops.
//
// Every thread that creates a window gets its own message queue and, on X11, its own display
// connection. Messages can be posted to a window from any thread; the window's thread
// dispatches them in RunMessageLoop() or in a modal loop. Without a display (or with
// SetDisplayMode(DisplayMode::Offscreen)) windows render into an image instead, and tests
// drive them with InjectInput().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "uikit/paint_manager.h"

namespace uikit {

namespace detail {
class WindowBackend;
class WindowClient;
class Popup;
}  // namespace detail

using WindowHandle = std::uint64_t;  // 0: no window
using LRESULT = std::intptr_t;

// Message numbers as Win32 has them, so code ported from there reads the same.
inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_SYSCOMMAND = 0x0112;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;
inline constexpr unsigned SC_RESTORE = 0xF120;
inline constexpr unsigned VK_RETURN = 0x0D;
inline constexpr unsigned VK_ESCAPE = 0x1B;

enum class DisplayMode { Auto, X11, Offscreen };
// Auto (the default) uses X11 when $DISPLAY names a server that answers, else offscreen.
void SetDisplayMode(DisplayMode mode);
// What windows created on the calling thread use.
DisplayMode CurrentDisplayMode();

// The scale of a desktop's settings: GDK_SCALE when it holds a number, else the X resource
// Xft.dpi / 96; rounded to a quarter and kept within 1 to 4 (1 without either).
double ScaleFromSettings(std::string_view gdkScale, std::string_view xftDpi);
// The scale windows created on the calling thread get: from GDK_SCALE and the Xft.dpi of the
// display's resource database (RESOURCE_MANAGER), read when the thread's connection opens;
// offscreen from GDK_SCALE alone.
double CurrentDisplayScale();

struct Message {
  WindowHandle window = 0;
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Sees every message of the thread's loops before it is dispatched; true consumes it.
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  virtual bool PreTranslateMessage(const Message& message) = 0;
};
void AddMessageFilter(MessageFilter* filter);
void RemoveMessageFilter(MessageFilter* filter);

// Queues a message for the window's thread; false when the window does not exist (any more).
bool PostMessage(WindowHandle window, unsigned message, std::uintptr_t wParam = 0,
                 std::intptr_t lParam = 0);
// Has the window's thread handle the message and returns the handler's result: at once on the
// window's own thread; from another thread the caller waits, and while it waits it handles
// what other threads send to its own windows (so two threads sending to each other do not
// deadlock; its posted messages, timers and input wait). 0 when the window does not exist or
// is destroyed before handling it.
LRESULT SendMessage(WindowHandle window, unsigned message, std::uintptr_t wParam = 0,
                    std::intptr_t lParam = 0);
// Ends the calling thread's message loop with the exit code.
void PostQuitMessage(int exitCode);
// Dispatches the calling thread's messages until the quit message; returns its exit code.
int RunMessageLoop();
// Dispatches what is waiting (and due timers) without blocking; false after a quit message.
bool PumpMessages();
bool IsWindow(WindowHandle window);
// Closes the calling thread's display connection once its windows are gone; a later window
// opens a new one. For threads that outlive the X server they used.
void ReleaseThreadDisplay();

// Finds a top-level window of that X window class (WM_CLASS) on $DISPLAY, also one of another
// process, and brings it forward: de-iconified, raised, activated. False when none exists.
bool ActivateWindowByClass(const std::string& className);

enum class ResourceType { ZipResource, ZipFile, Folder };

// What a window is for assistive technologies (AT-SPI): a frame, a dialog, or an alert that asks
// or tells something.
enum class AccessibleWindowRole { Frame, Dialog, Alert };

class WindowImplBase;
// A window of this process (any thread) whose class name is className, or nullptr. The pointer
// is good while that window exists.
WindowImplBase* FindWindow(std::string_view className);

class WindowImplBase : public INotifyListener, public PaintHost {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // Builds the window from its layout on the calling thread and calls InitWindow(). The
  // layout's size wins over width and height. False (with a message on stderr) when the skin
  // or the layout cannot be read.
  bool Create(WindowHandle owner, const std::string& title, int x = 0, int y = 0, int width = 600,
              int height = 400);
  void ShowWindow(bool show = true);
  // Shows the window and runs a modal loop on the calling thread until it closes; the owner
  // (possibly a window of another thread) takes no input meanwhile, and stays disabled while any
  // of its modal windows is open. Returns the close code: 0 when the window was destroyed with
  // its owner or by a quit message (which then goes on to the outer loop).
  int ShowModal();
  // Closes (posts WM_CLOSE); the close code is what ShowModal() returns.
  void Close(int code = 1);
  void CenterWindow();
  // Client sizes and positions, input and the controls' places are in layout units; the
  // screen's own (window rectangle, MoveWindow, ClientToScreen's answer, popup rectangles,
  // Capture's picture) are pixels, GetScale() of them to a layout unit.
  // Keeps the top-left corner.
  void ResizeClient(int width, int height);
  void MoveWindow(int x, int y);
  Rect GetWindowRect() const;  // screen coordinates
  Point ClientToScreen(Point point) const;
  // Screen pixels per layout unit, fixed when the window is created (CurrentDisplayScale()).
  double GetScale() const { return manager_.GetScale(); }
  void Minimize();
  void Restore();
  bool IsMinimized() const;
  bool IsShown() const;
  void EnableWindow(bool enable);
  // False while disabled by EnableWindow(false) or while a modal window it owns is open.
  bool IsWindowEnabled() const;
  // Sets the window's icons from an icon resource (a PNG), once the window's thread has nothing
  // else to do (after the paint that waits).
  void SetIcon(int resourceId);
  // How assistive technologies see the window: by default a frame (a dialog when it has an
  // owner) named by its title. Any thread.
  void SetAccessibleWindow(AccessibleWindowRole role, const std::string& name);
  AccessibleWindowRole GetAccessibleRole() const;
  std::string GetAccessibleName() const;

  WindowHandle GetHWND() const { return handle_; }
  // The owner given to Create(); destroying a window destroys the windows it owns.
  WindowHandle GetOwner() const { return owner_; }
  PaintManager& GetPaintManager() { return manager_; }
  Control* FindControl(std::string_view name) const { return manager_.FindControl(name); }

  // Timers post WM_TIMER with the id to this window every periodMs; setting an existing id
  // restarts it. Any thread.
  void SetTimer(unsigned id, unsigned periodMs);
  void KillTimer(unsigned id);
  bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  // uikit::SendMessage to this window.
  LRESULT SendMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // Draws a picture straight into the window, outside the paint cycle, stretched over area.
  void DrawImageDirect(const Image& image, const Rect& area);
  // What the window shows now (painted first when a repaint is due). Any thread.
  std::shared_ptr<Image> Capture();
  // Queues input as if the user made it (window coordinates).
  void InjectInput(const InputEvent& event);

  // Popups the window shows above itself: an open combo's list (which may reach outside the
  // window; it closes on Escape and on a press anywhere else) and tooltips.
  enum class PopupKind { DropDown, ToolTip };
  // Any thread: where the popup is on the screen while it shows (else empty), what it shows
  // (nullptr while hidden), and the text of the tooltip on show (else empty).
  Rect GetPopupRect(PopupKind kind) const;
  std::shared_ptr<Image> CapturePopup(PopupKind kind) const;
  std::string GetToolTipText() const;
  // How long the pointer rests on a control before its tooltip shows; 500 ms by default.
  void SetToolTipDelay(unsigned ms);
  // The outline of a window whose layout asks for round corners (opaque inside, transparent
  // outside; on X11 the window is shaped to it), or nullptr for a rectangular window.
  std::shared_ptr<Image> GetShape() const;

  // Notification map: handlers by notification type; "click" goes to OnClick() by default.
  void BindNotification(const std::string& type, std::function<void(Notification&)> handler);

  // PaintHost
  void RequestRepaint() override;
  void PostToOwner(std::function<void()> fn) override;
  void RequestPaste(Edit* edit) override;
  void SetClipboardText(const std::string& text) override;
  bool ShowsPopups() const override { return true; }
  Rect PopupBounds() const override;

 protected:
  // Hooks, in the order a Duilib window has them.
  virtual std::string GetWindowClassName() const = 0;
  virtual unsigned GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
  virtual void OnFinalMessage(WindowHandle) {}
  // Once the layout is built, before the window is made on the screen and InitWindow() runs:
  // work that needs only the layout can start here and go on while the window is made.
  virtual void OnLayoutBuilt() {}
  virtual void InitWindow() {}
  virtual void OnClick(Notification& notification);
  virtual std::string GetSkinFolder() { return ""; }
  virtual std::string GetSkinFile() = 0;
  virtual ResourceType GetResourceType() const { return ResourceType::ZipResource; }
  virtual int GetResourceID() const { return kSkinResourceId; }
  // For ResourceType::ZipFile.
  virtual std::string GetZipFileName() const { return ""; }
  virtual LRESULT HandleCustomMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                      bool& handled);
  virtual LRESULT OnSysCommand(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                               bool& handled);
  // Builds the window's controls and layout attributes: by default the skin's GetSkinFile().
  // A window built in code overrides it and hands its tree to GetPaintManager().SetLayout().
  virtual bool BuildLayout(std::string* error);
  // Escape and Enter the controls did not use; the answer is not acted on.
  virtual bool ResponseDefaultKeyEvent(unsigned key) { return key == VK_ESCAPE; }
  // Receives every notification; the default dispatches by the notification map.
  void Notify(Notification& notification) override;

  PaintManager manager_;

 public:
  // Internal: the message loop and the backends call these on the window's thread.
  LRESULT DispatchMessageToWindow(const Message& message);
  void HandleInputEvent(const InputEvent& event);
  void Paint();
  void Destroy();

 private:
  friend class detail::WindowClient;
  friend WindowImplBase* FindWindow(std::string_view className);
  // Shows the whole back buffer; called with backBufferMutex_ held.
  void PresentBackBuffer();
  void UpdatePopups();
  void TrackToolTip(const InputEvent& event);
  void ShowToolTip();
  void HideToolTip();
  // The layout's round corners in pixels; empty for a rectangular window.
  Size RoundCornerPixels() const;
  // Gives the backend the outline of the current size, when it has not got it yet.
  void UpdateShape();
  void CloseDropDown();

  WindowHandle handle_ = 0;
  WindowHandle owner_ = 0;
  std::string className_;  // GetWindowClassName() at creation, for FindWindow()
  std::unique_ptr<detail::WindowBackend> backend_;
  std::map<std::string, std::function<void(Notification&)>> notifyMap_;
  std::atomic<bool> repaintPending_{false};
  std::atomic<bool> enabled_{true};
  std::atomic<int> modalWindowsOpen_{0};  // modal windows owned by this one, on any thread
  int lastCloseCode_ = 0;
  int* modalCode_ = nullptr;  // where ShowModal() wants the close code (this may be deleted)
  std::mutex backBufferMutex_;
  std::shared_ptr<Image> backBuffer_;
  bool destroyed_ = false;
  // Where the window is and whether it shows; read from any thread.
  mutable std::mutex stateMutex_;
  Rect rect_;
  bool shown_ = false;
  bool minimized_ = false;
  Size screenSize_;
  AccessibleWindowRole accessibleRole_ = AccessibleWindowRole::Frame;
  std::string accessibleName_;
  Size shapeOnScreen_;  // the size whose outline the backend has
  std::string toolTipText_;
  // Dragging by the caption (window's thread).
  bool dragging_ = false;
  Point dragStart_;
  Rect dragRect_;
  // Backend callbacks and popups (created with the window, kept until it is deleted).
  std::unique_ptr<detail::WindowClient> client_;
  std::unique_ptr<detail::Popup> dropDown_;
  std::unique_ptr<detail::Popup> toolTip_;
  // Tooltip tracking (window's thread): the control under the pointer, and whether a press
  // dismissed its tooltip until the pointer moves to another control.
  std::atomic<unsigned> toolTipDelay_{500};
  Control* toolTipControl_ = nullptr;
  bool toolTipDismissed_ = false;
  Point lastPointer_;
};

}  // namespace uikit
