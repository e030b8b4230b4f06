#include "x11_session.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

// Last: Xlib's macros (None, Status) break other headers.
#include <X11/Xlib.h>

namespace test_support {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::string RunTool(const std::vector<std::string>& argv, int timeoutMs) {
  ChildProcess child(argv);
  std::string out, line;
  while (!(line = child.readLine(timeoutMs)).empty()) out += line + "\n";
  child.wait(timeoutMs);
  return out;
}

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  // No reset when the last client leaves, so what a test puts on the root window (xrdb's
  // resources, say) is there for the clients it starts next.
  xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  const std::string number = xvfb_->readLine(30000);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
  if (const char* previous = std::getenv("DISPLAY")) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  windowManager_.reset();
  xvfb_.reset();
  if (hadPrevious_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

void XvfbDisplay::StartWindowManager() {
  windowManager_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
  if (!WaitFor(
          [] {
            return RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                   std::string::npos;
          },
          30000))
    throw std::runtime_error("openbox did not take the screen");
  // Openbox answers a desktop switch once its event loop runs, and answers it after what the
  // server sent before. The first key sent after openbox starts changes the server's keyboard
  // map, and openbox then drops and takes its key bindings again: a key pressed meanwhile
  // (Alt+F4) would go to the focused window. So: a switch (openbox runs), one key, a switch back
  // (openbox has its bindings again).
  const auto switchDesktop = [](const std::string& desktop) {
    if (!WaitFor(
            [&] {
              RunTool({"xdotool", "set_desktop", desktop});
              return RunTool({"xdotool", "get_desktop"}) == desktop + "\n";
            },
            30000))
      throw std::runtime_error("openbox did not switch to desktop " + desktop);
  };
  switchDesktop("1");
  RunTool({"xdotool", "key", "shift"});
  switchDesktop("0");
}

std::string FindWindow(const std::string& windowClass) {
  std::istringstream lines(RunTool({"xdotool", "search", "--onlyvisible", "--class", windowClass}));
  std::string first;
  std::getline(lines, first);
  return first;
}

Geometry GeometryOf(const std::string& window) {
  Geometry g;
  std::istringstream lines(RunTool({"xdotool", "getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

void ClickIn(const std::string& window, int x, int y) {
  const Geometry g = GeometryOf(window);
  RunTool({"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
}

void PressKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "50"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  RunTool(argv);
}

void TypeText(const std::string& text) { RunTool({"xdotool", "type", "--delay", "20", text}); }

bool WaitPainted(const std::string& windowGrab, const std::string& windowClass,
                 const std::string& picture, int timeoutMs) {
  std::vector<std::string> argv = {windowGrab, "--class", windowClass, "--timeout-ms",
                                   std::to_string(timeoutMs)};
  if (!picture.empty()) {
    argv.push_back("--out");
    argv.push_back(picture);
  }
  ChildProcess grab(argv);
  return grab.wait(timeoutMs + 10000) == 0;
}

std::string ReadClipboard(bool missingWindowFirst, int timeoutMs) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  const ::Window root = DefaultRootWindow(display);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "TEST_SUPPORT_CLIPBOARD", False);
  if (missingWindowFirst) {
    // Made and destroyed here: no window has that id while this connection stays open.
    const ::Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner = XGetSelectionOwner(display, clipboard);
    request.xselectionrequest.requestor = gone;
    request.xselectionrequest.selection = clipboard;
    request.xselectionrequest.target = utf8;
    request.xselectionrequest.property = property;
    request.xselectionrequest.time = CurrentTime;
    XSendEvent(display, request.xselectionrequest.owner, False, NoEventMask, &request);
  }
  const ::Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);
  std::string text;
  WaitFor(
      [&] {
        XEvent event;
        if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) return false;
        Atom type;
        int format;
        unsigned long length, after;
        unsigned char* data = nullptr;
        if (event.xselection.property != None &&
            XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type,
                               &format, &length, &after, &data) == Success &&
            data)
          text.assign(reinterpret_cast<char*>(data), length);
        if (data) XFree(data);
        return true;
      },
      timeoutMs);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return text;
}

}  // namespace test_support
