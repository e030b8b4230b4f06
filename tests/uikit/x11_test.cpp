// Windows on a real X server: the test starts its own Xvfb (no window manager), clicks and
// types with xdotool, finds the window by class from a second process, brings a minimised
// window back by class, reads pixels back from the server, and shows a modal box from another
// thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support.h"
#include "test_window.h"
#include "uikit_test_util.h"

namespace {

using namespace std::chrono_literals;
using uikit_test::TestWindow;

class XvfbServer {
 public:
  XvfbServer() {
    for (int n = 91; n < 160 && !server_; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      server_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
          "Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
      if (!std::filesystem::exists(socket)) {
        server_.reset();
        continue;
      }
      display_ = ":" + std::to_string(n);
    }
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbServer() {
    unsetenv("DISPLAY");
    server_.reset();
  }
  bool running() const { return !display_.empty(); }

 private:
  std::unique_ptr<test_support::ChildProcess> server_;
  std::string display_;
};

int RunTool(const std::vector<std::string>& argv) {
  test_support::ChildProcess child(argv);
  return child.wait(10000);
}

// Pumps the thread's messages until the condition holds or five seconds pass.
bool PumpUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    uikit::PumpMessages();
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool Saw(TestWindow& window, const std::string& event) {
  auto events = window.Events();
  return std::find(events.begin(), events.end(), event) != events.end();
}

void ClickOnScreen(uikit::WindowImplBase& window, const std::string& control) {
  uikit::Point p = window.ClientToScreen(uikit_test::CenterOf(window.FindControl(control)));
  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"}), 0);
}

// A pixel as the X server has it (not the window's own back buffer).
uikit::Color ServerPixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  uikit::Color pixel = 0xFF000000u | static_cast<uikit::Color>(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  XCloseDisplay(display);
  return pixel;
}

TEST(X11Window, RealInputClassLookupAndModalBox) {
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
  uikit::SetDisplayMode(uikit::DisplayMode::X11);
  TestWindow window("LUMAREST_UI_Frame");
  ASSERT_TRUE(window.Create(0, "Lumarest Studio"));
  ASSERT_EQ(uikit::CurrentDisplayMode(), uikit::DisplayMode::X11);
  window.SetIcon(uikit::kIconResourceId);
  window.CenterWindow();
  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.IsShown(); }));
  EXPECT_EQ(window.GetWindowRect().left, (1024 - 400) / 2);

  // A second process finds the window by its class.
  test_support::ChildProcess search({"xdotool", "search", "--class", "LUMAREST_UI_Frame"});
  EXPECT_FALSE(search.readLine().empty());

  // A real click reaches the button.
  ClickOnScreen(window, "ok_btn");
  EXPECT_TRUE(PumpUntil([&] { return Saw(window, "click:ok_btn"); }));
  // The server shows the button under the pointer in its hot colour.
  PumpUntil([] { return false; });
  uikit::Point p = window.ClientToScreen(uikit_test::CenterOf(window.FindControl("ok_btn")));
  uikit::Color shown = ServerPixel(p.x - 30, p.y);
  EXPECT_NEAR(static_cast<int>(shown & 0xFF), 0xFF, 8) << std::hex << shown;
  EXPECT_NEAR(static_cast<int>((shown >> 8) & 0xFF), 0x96, 8) << std::hex << shown;

  // Typed text goes through the input method into the focused edit.
  ClickOnScreen(window, "path_edit");
  ASSERT_EQ(RunTool({"xdotool", "key", "End"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "20", "/Bin"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return window.FindControl("path_edit")->GetText() == "/opt/Orvane/Bin";
  })) << window.FindControl("path_edit")->GetText();
  // Neither Escape nor Enter closes the window.
  ASSERT_EQ(RunTool({"xdotool", "key", "Escape", "Return"}), 0);
  PumpUntil([&] { return Saw(window, "key:13"); });
  EXPECT_TRUE(uikit::IsWindow(window.GetHWND()));

  // Minimised, then brought forward by class as a second start would do.
  window.Minimize();
  ASSERT_TRUE(PumpUntil([&] { return window.IsMinimized(); }));
  bool activated = false;
  std::thread([&] { activated = uikit::ActivateWindowByClass("LUMAREST_UI_Frame"); }).join();
  EXPECT_TRUE(activated);
  EXPECT_TRUE(PumpUntil([&] { return !window.IsMinimized(); }));
  EXPECT_FALSE(uikit::ActivateWindowByClass("NO_SUCH_Frame"));

  // A modal box raised on another thread, closed with a real click.
  std::atomic<TestWindow*> box{nullptr};
  std::atomic<int> result{-1};
  std::thread workflow([&] {
    TestWindow dialog("MESSAGEBOX_UI_Frame");
    ASSERT_TRUE(dialog.Create(window.GetHWND(), "Box"));
    dialog.MoveWindow(50, 50);
    box = &dialog;
    result = dialog.ShowModal();
  });
  ASSERT_TRUE(PumpUntil([&] { return box && box.load()->IsShown(); }));
  EXPECT_FALSE(window.IsWindowEnabled());
  std::this_thread::sleep_for(100ms);
  ClickOnScreen(*box, "closebtn");
  EXPECT_TRUE(PumpUntil([&] { return result != -1; }));
  workflow.join();
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(window.IsWindowEnabled());
  window.Close();
  PumpUntil([&] { return window.finalMessage.load(); });
  uikit::ReleaseThreadDisplay();
  uikit::SetDisplayMode(uikit::DisplayMode::Auto);
}

}  // namespace
