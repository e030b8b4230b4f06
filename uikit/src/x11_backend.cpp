// Windows on an X server: one display connection per UI thread, undecorated top-level windows,
// input through the X input method, the clipboard, and finding windows by class.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "backend.h"
#include "clipboard.h"

namespace uikit {
namespace detail {
namespace {

// Atomic because any UI thread may read it while another sets it. ThreadConnection reads it only
// on a thread's first attempt to connect, so a later change leaves that thread as it is until
// ReleaseThreadDisplay clears the attempt.
std::atomic<DisplayMode> g_displayMode{DisplayMode::Auto};

// XInitThreads has to come before any other Xlib call in the process, so both places that open a
// display call this first. The once flag lets several UI threads arrive here together.
void InitXThreads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

// Passing False creates the atom when the server does not know it yet, so the result can be used
// at once for writing properties as well as comparing.
Atom GetAtom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Detects a manager by the window id that EWMH managers publish on the root window. One that does
// not publish it counts as absent, and the callers then skip activation and iconifying.
bool HasWindowManager(Display* display) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  // Asks for a single 32-bit item. Xlib may hand back a buffer even when the property holds no
  // items, so count is tested as well as data, and the buffer is freed whether or not the test
  // passed.
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         GetAtom(display, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                         &actual, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    found = true;
  }
  if (data) XFree(data);
  return found;
}

// Asks the window manager to activate a window. The message names the target window but is sent to
// the root with the substructure masks, which is where a manager listens; without a manager nobody
// would act on it, so callers check HasWindowManager first.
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

// The Xft.dpi resource the desktop published on the root window ("" when none).
std::string ResourceDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return "";
  static std::once_flag once;
  std::call_once(once, [] { XrmInitialize(); });
  std::string dpi;
  if (XrmDatabase database = XrmGetStringDatabase(resources)) {
    char* type = nullptr;
    XrmValue value{};
    // The value's address points into the database, so the text is copied into dpi before the
    // database is destroyed.
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
      dpi = value.addr;
    XrmDestroyDatabase(database);
  }
  return dpi;
}

// An unset variable becomes an empty string, which ScaleFromSettings treats as no setting and
// passes over in favour of the DPI.
const char* GdkScale() {
  const char* value = std::getenv("GDK_SCALE");
  return value ? value : "";
}

class X11Backend;

// The calling thread's connection to the X server and the windows it serves.
class X11Connection final : public EventSource {
 public:
  // The scale is worked out once here; a DPI change on the desktop does not reach a connection
  // that is already open.
  explicit X11Connection(Display* display)
      : display_(display), scale_(ScaleFromSettings(GdkScale(), ResourceDpi(display))) {}
  ~X11Connection() override {
    // The input method talks through the display, so it has to be closed first.
    if (inputMethod_) XCloseIM(inputMethod_);
    XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  double scale() const { return scale_; }
  // Opened when a window first takes keys, not with the connection: reading the locale's compose
  // table costs more than building the main window's whole layout, and most runs never type.
  XIM inputMethod() {
    // The flag, not the pointer, records the attempt, so a failed open is remembered as null and
    // not repeated for every new window.
    if (inputMethodTried_) return inputMethod_;
    inputMethodTried_ = true;
    XSetLocaleModifiers("");
    inputMethod_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    // When the input method the environment names cannot be opened, fall back to Xlib's built-in
    // one, which still handles compose sequences. Both can fail, so callers must accept null.
    if (!inputMethod_) {
      XSetLocaleModifiers("@im=none");
      inputMethod_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    }
    return inputMethod_;
  }
  void Add(::Window window, X11Backend* backend) { windows_[window] = backend; }
  void Remove(::Window window) { windows_.erase(window); }
  bool HasWindows() const { return !windows_.empty(); }

  int Fd() const override { return ConnectionNumber(display_); }
  void DispatchPending() override;
  // XPending also counts events Xlib has already read from the socket. Waiting on Fd() would not
  // wake for those, so a true result means dispatch again before sleeping. The flush sends out
  // requests that would otherwise sit in the buffer during the wait.
  bool FlushAndCheckPending() override {
    XFlush(display_);
    return XPending(display_) > 0;
  }

 private:
  Display* display_;
  double scale_;
  XIM inputMethod_ = nullptr;
  bool inputMethodTried_ = false;
  // Not owned. Each backend adds itself in its constructor and removes itself in its destructor,
  // so an entry never outlives its window.
  std::map<::Window, X11Backend*> windows_;
};

// Connects the thread on first use and returns the same answer from then on, including null for a
// failure. Offscreen never connects, Auto gives up quietly when DISPLAY is unset or empty, and an
// explicit X11 mode goes on to XOpenDisplay regardless. Only ReleaseThreadDisplay allows another
// attempt.
X11Connection* ThreadConnection(ThreadQueue& queue) {
  if (queue.eventSourceTried) return static_cast<X11Connection*>(queue.eventSource.get());
  queue.eventSourceTried = true;
  DisplayMode mode = g_displayMode.load();
  if (mode == DisplayMode::Offscreen) return nullptr;
  InitXThreads();
  const char* name = std::getenv("DISPLAY");
  if (mode == DisplayMode::Auto && (!name || !*name)) return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  queue.eventSource = std::make_unique<X11Connection>(display);
  return static_cast<X11Connection*>(queue.eventSource.get());
}

// One X window with the cairo surface that draws on it. Events arrive from
// X11Connection::DispatchPending and leave as calls on the client; drawing, geometry and clipboard
// requests come the other way through WindowBackend. The role picked at construction decides which
// events the window selects and whether the window manager is involved.
class X11Backend final : public WindowBackend {
 public:
  X11Backend(BackendClient& client, std::shared_ptr<ThreadQueue> queue, X11Connection& connection,
             const BackendOptions& options)
      : client_(client),
        queue_(std::move(queue)),
        connection_(connection),
        display_(connection.display()),
        role_(options.role) {
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // The border pixel is set although the border width is 0: a window whose depth differs from
    // its parent's cannot inherit the parent's border, and creating it would fail with BadMatch.
    unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
    int depth = DefaultDepth(display_, screen);
    visual_ = DefaultVisual(display_, screen);
    XVisualInfo info;
    // Per-pixel transparency needs a 32-bit visual, and a window on a non-default visual needs a
    // colormap made for that visual. If the screen offers none, the window is created opaque on
    // the default visual.
    if (options.transparent && XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
      visual_ = info.visual;
      depth = 32;
      colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual_, AllocNone);
      attributes.colormap = colormap_;
      mask |= CWColormap;
    }
    // A window is sent only the events selected here. Drop-downs and tooltips select no key or
    // focus events, so the keyboard path in HandleEvent and PrepareForKeys concerns top-level
    // windows alone.
    switch (role_) {
      case WindowRole::TopLevel:
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                                ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                FocusChangeMask | LeaveWindowMask | PropertyChangeMask;
        break;
      case WindowRole::DropDown:
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                                ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
        break;
      case WindowRole::ToolTip:
        attributes.event_mask = ExposureMask | StructureNotifyMask;
        break;
    }
    if (role_ != WindowRole::TopLevel) {
      // Popups are placed by us, above everything, without the window manager.
      attributes.override_redirect = True;
      attributes.save_under = True;
      mask |= CWOverrideRedirect | CWSaveUnder;
    }
    const Rect& rect = options.rect;
    // X rejects a window with zero width or height, hence the minimum of 1; an empty rect still
    // yields a valid 1x1 window.
    xwindow_ = XCreateWindow(display_, RootWindow(display_, screen), rect.left, rect.top,
                             std::max(1, rect.width()), std::max(1, rect.height()), 0, depth,
                             InputOutput, visual_, mask, &attributes);
    connection_.Add(xwindow_, this);
    // XClassHint wants writable strings, so the name is copied. It serves as both the instance and
    // the class name, and ActivateWindowByClass finds the window by either.
    std::string className = options.className;
    XClassHint classHint{className.data(), className.data()};
    XSetClassHint(display_, xwindow_, &classHint);
    if (options.ownerNativeId) XSetTransientForHint(display_, xwindow_, options.ownerNativeId);
    if (role_ == WindowRole::TopLevel) {
      DescribeTopLevel(options.title);
    } else {
      Atom type =
          GetAtom(display_, role_ == WindowRole::DropDown ? "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"
                                                          : "_NET_WM_WINDOW_TYPE_TOOLTIP");
      XChangeProperty(display_, xwindow_, GetAtom(display_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    }
    // Cairo cannot ask for the window's size itself, so it is given here and again on every
    // SetGeometry; drawing beyond the size it was told is clipped.
    surface_ = cairo_xlib_surface_create(display_, xwindow_, visual_, std::max(1, rect.width()),
                                         std::max(1, rect.height()));
    SetGeometry(rect);
  }

  ~X11Backend() override {
    // The surface and the input context refer to the window, so they go before it, and the
    // colormap goes after the window that uses it. Leaving the connection's map makes
    // DispatchPending drop events still queued for this window. The display is still open here
    // because queue_ is released only after this body.
    cairo_surface_destroy(surface_);
    if (inputContext_) XDestroyIC(inputContext_);
    connection_.Remove(xwindow_);
    XDestroyWindow(display_, xwindow_);
    if (colormap_) XFreeColormap(display_, colormap_);
    XFlush(display_);
  }

  bool IsOnScreen() const override { return true; }
  unsigned long NativeId() const override { return xwindow_; }

  void SetGeometry(const Rect& rect) override {
    int width = std::max(1, rect.width()), height = std::max(1, rect.height());
    if (role_ != WindowRole::TopLevel) {
      XMoveResizeWindow(display_, xwindow_, rect.left, rect.top, width, height);
      cairo_xlib_surface_set_size(surface_, width, height);
      XFlush(display_);
      return;
    }
    // Equal minimum and maximum sizes tell the window manager that the user may not resize the
    // window. They are updated before the resize request, since a manager could otherwise hold the
    // window to the old limits.
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PMinSize | PMaxSize | USPosition;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = hints.min_width = hints.max_width = rect.width();
    hints.height = hints.min_height = hints.max_height = rect.height();
    XSetWMNormalHints(display_, xwindow_, &hints);
    XMoveResizeWindow(display_, xwindow_, rect.left, rect.top, rect.width(), rect.height());
    cairo_xlib_surface_set_size(surface_, rect.width(), rect.height());
    XFlush(display_);
  }

  void Show(bool show) override {
    if (show) {
      XMapRaised(display_, xwindow_);
      if (role_ == WindowRole::TopLevel && HasWindowManager(display_)) {
        SendNetActive(display_, xwindow_);
      }
      // The grab must follow the mapping, because the server refuses to grab for a window that is
      // not viewable. Popups bypass the window manager, so the map request just sent takes effect
      // directly and the order of requests is enough.
      if (role_ == WindowRole::DropDown) {
        // Presses anywhere come here while the list is open, so one outside closes it.
        XGrabPointer(display_, xwindow_, True,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
      }
    } else {
      // Ends the grab taken when the list was shown, so the pointer goes back to other programs.
      if (role_ == WindowRole::DropDown) XUngrabPointer(display_, CurrentTime);
      XUnmapWindow(display_, xwindow_);
    }
    // Done by the server when this returns, so other clients see it: a second start of the
    // program looks for this window.
    XSync(display_, False);
  }

  void Minimize() override {
    if (HasWindowManager(display_)) {
      XIconifyWindow(display_, xwindow_, DefaultScreen(display_));
    } else {
      XUnmapWindow(display_, xwindow_);  // nobody would show an icon
    }
    XFlush(display_);
  }

  // Copies the changed area from an image laid out in window coordinates: a pixel at (10, 20) in
  // the image lands at (10, 20) in the window. SOURCE replaces the old pixels, alpha included; the
  // default operator would blend transparent parts over what was there before.
  void Present(const Image& image, const Rect& area) override {
    cairo_t* cr = cairo_create(surface_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo may still hold back drawing, so its surface is flushed into Xlib's buffer first and
    // that buffer is then sent to the server.
    cairo_surface_flush(surface_);
    XFlush(display_);
  }

  // Asks the server instead of using the rect last set, because the window manager may have moved
  // the window or put it inside a frame. This costs a round trip.
  Point ClientToScreen(Point point) const override {
    int x, y;
    ::Window child;
    XTranslateCoordinates(display_, xwindow_, DefaultRootWindow(display_), point.x, point.y, &x, &y,
                          &child);
    return {x, y};
  }

  // The size of the whole X screen, which can span several monitors.
  Size ScreenSize() const override {
    return {DisplayWidth(display_, DefaultScreen(display_)),
            DisplayHeight(display_, DefaultScreen(display_))};
  }

  void SetIcon(const Image& icon) override {
    // Property data of format 32 is passed to Xlib as an array of long, even where long has 64
    // bits; a vector of 32-bit integers would be misread. Each size adds its width, its height and
    // then its pixels row by row, so the four icons take 258 + 1026 + 2306 + 4098 = 7688 entries.
    std::vector<long> data;
    for (int size : {16, 32, 48, 64}) {
      auto scaled = Image::Create(size, size);
      cairo_t* cr = cairo_create(scaled->surface());
      // Stretches the icon to the square in each direction on its own: a 128x64 icon drawn at 16
      // is scaled by 0.125 across and 0.25 down.
      cairo_scale(cr, double(size) / icon.width(), double(size) / icon.height());
      cairo_set_source_surface(cr, icon.surface(), 0, 0);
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
    XChangeProperty(display_, xwindow_, GetAtom(display_, "_NET_WM_ICON"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    XFlush(display_);
  }

  void SetShape(const std::vector<Rect>& outline) override {
    std::vector<XRectangle> bands;
    for (const Rect& band : outline) {
      bands.push_back({static_cast<short>(band.left), static_cast<short>(band.top),
                       static_cast<unsigned short>(band.width()),
                       static_cast<unsigned short>(band.height())});
    }
    // YXBanded promises the server that the rectangles are sorted by top, then left, and that
    // those sharing a row have the same top and height. The caller must supply the outline that
    // way, in coordinates that fit 16 bits. An empty outline leaves nothing of the window visible.
    XShapeCombineRectangles(display_, xwindow_, ShapeBounding, 0, 0, bands.data(),
                            static_cast<int>(bands.size()), ShapeSet, YXBanded);
    XFlush(display_);
  }

  // Only starts the paste. The owner's answer arrives later as a SelectionNotify event, and
  // ReceiveSelection then inserts the text.
  void RequestPaste(Edit* edit) override { ConvertSelection(GetAtom(display_, "CLIPBOARD"), edit); }

  // X keeps no copy of the clipboard: this window holds the text and hands it out in
  // AnswerSelectionRequest for as long as it owns the selection. The time of the last input event
  // lets the server order competing claims, and it ignores one older than the current owner's.
  void SetClipboardText(const std::string& text) override {
    clipboard_ = text;
    XSetSelectionOwner(display_, GetAtom(display_, "CLIPBOARD"), xwindow_, lastEventTime_);
    XFlush(display_);
  }

  // The window's input context, made when the window first gets the keyboard focus or a key
  // (before the input method filters that event).
  void PrepareForKeys() {
    if (inputContextTried_ || role_ != WindowRole::TopLevel) return;
    inputContextTried_ = true;
    XIM inputMethod = connection_.inputMethod();
    if (!inputMethod) return;
    inputContext_ = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                              XNClientWindow, xwindow_, XNFocusWindow, xwindow_, nullptr);
    // A context made because of a key press has missed the earlier FocusIn, so it is given the
    // focus here.
    if (inputContext_) XSetICFocus(inputContext_);
  }

  // Handles one event of this window. The window (and this backend with it) may be gone when
  // a handler returns, so nothing of either is touched after one without checking.
  void HandleEvent(const XEvent& event) {
    InputEvent input;
    switch (event.type) {
      case Expose:
        // Exposes come in a series with count falling to 0; reacting to the last one gives one
        // notice for the series.
        if (event.xexpose.count == 0) client_.OnExposed();
        return;
      case MapNotify:
        client_.OnMapped();
        return;
      case UnmapNotify:
        client_.OnUnmapped();
        return;
      case ConfigureNotify:
        // Only the window manager's synthetic notice has root coordinates.
        if (event.xconfigure.send_event) client_.OnMoved({event.xconfigure.x, event.xconfigure.y});
        return;
      case ClientMessage:
        // wmDelete_ stays 0 for popups, which never register the protocol, so they do not react to
        // close messages.
        if (wmDelete_ && static_cast<Atom>(event.xclient.data.l[0]) == wmDelete_) {
          client_.OnCloseRequest();
        }
        return;
      case FocusIn:
        if (inputContext_) XSetICFocus(inputContext_);
        return;
      case FocusOut:
        if (inputContext_) XUnsetICFocus(inputContext_);
        // Focus changes caused by a keyboard grab starting or ending, such as a window manager's
        // shortcut, are left out, so the client is told only when the focus really moves.
        if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
          client_.OnFocusLost();
        }
        return;
      case SelectionNotify:
        ReceiveSelection(event.xselection);
        return;
      case SelectionRequest:
        AnswerSelectionRequest(event.xselectionrequest);
        return;
      case SelectionClear:
        clipboard_.clear();
        return;
      case MotionNotify:
        lastEventTime_ = event.xmotion.time;
        input.kind = InputKind::MouseMove;
        input.point = {event.xmotion.x, event.xmotion.y};
        break;
      case LeaveNotify:
        input.kind = InputKind::MouseLeave;
        break;
      case ButtonPress:
      case ButtonRelease: {
        lastEventTime_ = event.xbutton.time;
        input.point = {event.xbutton.x, event.xbutton.y};
        unsigned button = event.xbutton.button;
        // X reports wheel steps as buttons 4 (up) and 5 (down), each with a press and a release.
        // Dropping the release makes one notch count once: -1 for up, 1 for down.
        if (button == 4 || button == 5) {
          if (event.type == ButtonRelease) return;
          input.kind = InputKind::Wheel;
          input.wheel = button == 4 ? -1 : 1;
          break;
        }
        if (button == 2 && event.type == ButtonPress && role_ == WindowRole::TopLevel) {
          // Middle click pastes the primary selection into an edit.
          if (auto* edit = dynamic_cast<Edit*>(
                  client_.Owner().GetPaintManager().FindControlAt(input.point))) {
            edit->SetFocus();
            ConvertSelection(XA_PRIMARY, edit);
          }
          return;
        }
        input.kind = event.type == ButtonPress ? InputKind::ButtonDown : InputKind::ButtonUp;
        input.button = static_cast<int>(button);
        break;
      }
      case KeyPress:
        lastEventTime_ = event.xkey.time;
        HandleKey(event.xkey);
        return;
      default:
        return;
    }
    client_.OnInput(input);
  }

 private:
  void ConvertSelection(Atom selection, Edit* edit) {
    // There is one pending paste per window; a new request replaces the target of the one before
    // it.
    pasteTarget_ = edit;
    XConvertSelection(display_, selection, GetAtom(display_, "UTF8_STRING"),
                      GetAtom(display_, "UIKIT_PASTE"), xwindow_, CurrentTime);
    XFlush(display_);
  }

  void ReceiveSelection(const XSelectionEvent& event) {
    // The target is taken and cleared before anything else, so a second notice cannot insert
    // again. A property of None means that the owner refused or that there is no owner.
    Edit* target = pasteTarget_;
    pasteTarget_ = nullptr;
    if (!target || event.property == None) return;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Passing True deletes the property once it has been read completely, which tells the owner
    // that the transfer is finished.
    if (XGetWindowProperty(display_, xwindow_, event.property, 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      target->InsertText(std::string(reinterpret_cast<char*>(data), count));
    }
    if (data) XFree(data);
  }

  // Turns one key press into up to two inputs: KeyDown with the keysym, then Text with the
  // characters. Pressing "a" gives both, while Ctrl+C and Return give only KeyDown. The event is
  // taken by value because the lookup functions want a pointer they may write through.
  void HandleKey(XKeyEvent key) {
    char buffer[64];
    KeySym keysym = NoSymbol;
    Status status = 0;
    int length;
    if (inputContext_) {
      length = Xutf8LookupString(inputContext_, &key, buffer, sizeof buffer - 1, &keysym, &status);
      // The status says which results are valid. On overflow the buffer holds no text, so its
      // length is dropped; with XLookupChars, as when an input method commits a word, there is no
      // keysym and only Text is sent.
      if (status == XBufferOverflow) length = 0;
      if (status == XLookupNone) return;
      if (status == XLookupChars) keysym = NoSymbol;
    } else {
      length = XLookupString(&key, buffer, sizeof buffer - 1, &keysym, nullptr);
    }
    unsigned modifiers = key.state & (ShiftMask | ControlMask);
    std::string text(buffer, std::max(0, length));
    // Control characters are keys, not text: Return yields 0x0d, Backspace 0x08 and Delete 0x7f.
    // The unsigned cast matters for UTF-8, whose lead bytes above 0x7f would be negative in a
    // signed char and fail the comparison.
    bool typed = !text.empty() && !(key.state & ControlMask) &&
                 static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7f;
    // Taken into locals because the KeyDown handler may destroy this backend; after that call no
    // member may be read. The handle is looked up again and compared by address, without touching
    // the window, before Text is sent.
    BackendClient& client = client_;
    WindowImplBase& window = client.Owner();
    WindowHandle handle = window.GetHWND();
    if (keysym != NoSymbol) {
      InputEvent down;
      down.kind = InputKind::KeyDown;
      down.key = static_cast<unsigned>(keysym);
      down.modifiers = modifiers;
      client.OnInput(down);
      if (WindowOnThisThread(handle) != &window) return;  // the key closed the window
    }
    if (!typed) return;
    InputEvent input;
    input.kind = InputKind::Text;
    input.modifiers = modifiers;
    input.text = text;
    client.OnInput(input);
  }

  // Serves another program that pastes from this window. Every request gets a reply: its property
  // starts as None, which means refused, and is filled in only once data has been written to the
  // requestor. Without a reply the other side would wait until it timed out.
  void AnswerSelectionRequest(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Older clients send None as the property, and by convention the target's atom then names it.
    Atom property = request.property != None ? request.property : request.target;
    Atom utf8 = GetAtom(display_, "UTF8_STRING");
    Atom targets = GetAtom(display_, "TARGETS");
    if (request.selection == GetAtom(display_, "CLIPBOARD") && !clipboard_.empty()) {
      // TARGETS asks which formats are on offer, and the answer is a list of atoms. The three text
      // formats in it are all served by the branch below with the same bytes.
      if (request.target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING, GetAtom(display_, "TEXT")};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 4);
        reply.property = property;
      } else if (request.target == utf8 || request.target == XA_STRING ||
                 request.target == GetAtom(display_, "TEXT")) {
        XChangeProperty(display_, request.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clipboard_.data()),
                        static_cast<int>(clipboard_.size()));
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // WM_CLASS is set by the constructor; the rest a window manager reads of a top-level window.
  void DescribeTopLevel(const std::string& title) {
    // The title is stored twice: in WM_NAME for older managers, and in _NET_WM_NAME, which is
    // defined as UTF-8 and preferred by managers that know it.
    XStoreName(display_, xwindow_, title.c_str());
    XChangeProperty(display_, xwindow_, GetAtom(display_, "_NET_WM_NAME"),
                    GetAtom(display_, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // A long, not pid_t, because Xlib reads format 32 data as longs.
    long pid = getpid();
    XChangeProperty(display_, xwindow_, GetAtom(display_, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    // Undecorated: the skin draws the whole window.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom motifAtom = GetAtom(display_, "_MOTIF_WM_HINTS");
    XChangeProperty(display_, xwindow_, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    // With this protocol registered, the window manager sends a ClientMessage when the user closes
    // the window instead of cutting the connection, and HandleEvent turns it into OnCloseRequest.
    wmDelete_ = GetAtom(display_, "WM_DELETE_WINDOW");
    XSetWMProtocols(display_, xwindow_, &wmDelete_, 1);
  }

  BackendClient& client_;
  std::shared_ptr<ThreadQueue> queue_;  // keeps the connection open while the window exists
  X11Connection& connection_;
  Display* display_;
  WindowRole role_;
  ::Window xwindow_ = 0;
  Visual* visual_ = nullptr;
  // Stays 0 on the default visual, so the destructor frees only a colormap made here.
  Colormap colormap_ = 0;
  XIC inputContext_ = nullptr;
  bool inputContextTried_ = false;
  cairo_surface_t* surface_ = nullptr;
  Atom wmDelete_ = 0;
  Edit* pasteTarget_ = nullptr;
  std::string clipboard_;  // what this window offers as CLIPBOARD
  // CurrentTime until the first mouse or key event supplies a real server time.
  Time lastEventTime_ = CurrentTime;
};

// Defined after X11Backend because it calls into that class. The map is searched anew for every
// event, since a handler may destroy windows or create them, and an event for a window already
// gone is dropped.
void X11Connection::DispatchPending() {
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    auto it = windows_.find(event.xany.window);
    if (it != windows_.end() && (event.type == KeyPress || event.type == FocusIn))
      it->second->PrepareForKeys();
    // The input method sees each event before the window does. One it keeps, such as a key inside
    // a compose sequence, must not be handled as well. The input context therefore has to exist by
    // now, which is why PrepareForKeys runs first.
    if (XFilterEvent(&event, None)) continue;
    if (it != windows_.end()) it->second->HandleEvent(event);
  }
}

}  // namespace

// Returns null when the thread has no display, so the caller must be ready to do without an X
// window.
std::unique_ptr<WindowBackend> CreateX11Backend(BackendClient& client,
                                                std::shared_ptr<ThreadQueue> queue,
                                                const BackendOptions& options) {
  X11Connection* connection = ThreadConnection(*queue);
  if (!connection) return nullptr;
  return std::make_unique<X11Backend>(client, std::move(queue), *connection, options);
}

bool ThreadHasDisplay(ThreadQueue& queue) { return ThreadConnection(queue) != nullptr; }

// Without a connection there is no resource database to ask, so only GDK_SCALE can raise the scale
// above 1.
double ThreadDisplayScale(ThreadQueue& queue) {
  X11Connection* connection = ThreadConnection(queue);
  return connection ? connection->scale() : ScaleFromSettings(GdkScale(), "");
}

}  // namespace detail

// GDK_SCALE wins if it is a positive number; otherwise the DPI is divided by 96. The result is
// rounded to quarters and kept between 1 and 4: a DPI of 120 gives 1.25, 110 gives 1.146 and so
// also 1.25, and 72 gives 0.75, raised to 1.
double ScaleFromSettings(std::string_view gdkScale, std::string_view xftDpi) {
  auto number = [](std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number, so "2x" counts as no setting, as do empty, zero and
    // negative values. from_chars ignores the locale, so a decimal point is read the same
    // everywhere.
    return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0.0;
  };
  double scale = number(gdkScale);
  if (scale <= 0) scale = number(xftDpi) / 96;
  if (!(scale > 0)) return 1;
  return std::clamp(std::round(scale * 4) / 4, 1.0, 4.0);
}

double CurrentDisplayScale() { return detail::ThreadDisplayScale(*detail::ThisThreadQueue()); }

void SetDisplayMode(DisplayMode mode) { detail::g_displayMode = mode; }

// Reports what this thread really got, never Auto. Asking makes the first connection attempt if
// there has been none.
DisplayMode CurrentDisplayMode() {
  return detail::ThreadHasDisplay(*detail::ThisThreadQueue()) ? DisplayMode::X11
                                                              : DisplayMode::Offscreen;
}

// Does nothing while the thread still has windows, as their backends hold a reference to the
// connection. Otherwise both fields are reset, so the next use connects afresh under the mode then
// in force.
void ReleaseThreadDisplay() {
  detail::ThreadQueue& queue = *detail::ThisThreadQueue();
  auto* connection = static_cast<detail::X11Connection*>(queue.eventSource.get());
  if (connection && connection->HasWindows()) return;
  queue.eventSource.reset();
  queue.eventSourceTried = false;
}

// Uses a connection of its own, closed before returning, so it works before the thread has a
// display and whatever display mode is set. Returns true if a window was found and asked to come
// forward, not once it is active.
bool ActivateWindowByClass(const std::string& className) {
  detail::InitXThreads();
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
  // Depth 1 covers the root's children and their children, each parent listed before its own
  // children.
  collect(root, 1);
  ::Window found = 0;
  for (::Window candidate : candidates) {
    XClassHint hint{};
    if (XGetClassHint(display, candidate, &hint)) {
      // Either half of WM_CLASS may match. The comparison is finished before the strings are
      // freed.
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
    // Mapping also brings back a window that Minimize unmapped when there was no window manager.
    XMapRaised(display, found);
    if (detail::HasWindowManager(display)) detail::SendNetActive(display, found);
    XFlush(display);
  }
  XCloseDisplay(display);
  return found != 0;
}

}  // namespace uikit
