// Windows on a real X server: the test starts its own Xvfb (no window manager), clicks and
// types with xdotool, finds the window by class from a second process, brings a minimised
// window back by class, reads pixels back from the server, and shows a modal box from another
// thread.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "test_window.h"
#include "uikit/message_box.h"
#include "uikit_test_util.h"
#include "x11_session.h"

namespace {

using namespace std::chrono_literals;
using uikit_test::TestWindow;

// Its own Xvfb for each test, on a display number the server picks (-displayfd), without a
// window manager.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    std::string number = server_->readLine(20000);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    savedDisplay_ = old ? old : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    uikit::SetDisplayMode(uikit::DisplayMode::X11);
  }
  void TearDown() override {
    uikit::ReleaseThreadDisplay();
    uikit::SetDisplayMode(uikit::DisplayMode::Auto);
    if (savedDisplay_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
    }
    server_.reset();
  }

 private:
  std::unique_ptr<test_support::ChildProcess> server_;
  std::string savedDisplay_;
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

void MoveAndClick(uikit::Point screen, int repeat = 1) {
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(screen.x), std::to_string(screen.y),
                     "click", "--repeat", std::to_string(repeat), "--delay", "60", "1"}),
            0);
}

void Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  ASSERT_EQ(RunTool(argv), 0);
}

// Whether an override-redirect window (a popup) is mapped at that screen rectangle.
bool PopupShownAt(const uikit::Rect& rect) {
  Display* display = XOpenDisplay(nullptr);
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    found = XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
            a.map_state == IsViewable && a.x == rect.left && a.y == rect.top &&
            a.width == rect.width() && a.height == rect.height();
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return found;
}

// The X window of that class, as another program finds it.
::Window WindowOfClass(const std::string& className) {
  test_support::ChildProcess search({"xdotool", "search", "--class", className});
  std::string line = search.readLine();
  return line.empty() ? 0 : static_cast<::Window>(std::stoul(line));
}

// Whether the server has mapped the window of that class.
bool MappedOnServer(const std::string& className) {
  ::Window window = WindowOfClass(className);
  if (!window) return false;
  Display* display = XOpenDisplay(nullptr);
  XWindowAttributes attributes;
  bool mapped =
      XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  XCloseDisplay(display);
  return mapped;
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

TEST_F(X11Test, RealInputClassLookupAndModalBox) {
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
  // The server comes to show the button under the pointer in its hot colour.
  uikit::Point p = window.ClientToScreen(uikit_test::CenterOf(window.FindControl("ok_btn")));
  uikit::Color shown = 0;
  EXPECT_TRUE(PumpUntil([&] {
    shown = ServerPixel(p.x - 30, p.y);
    return std::abs(static_cast<int>(shown & 0xFF) - 0xFF) <= 8 &&
           std::abs(static_cast<int>((shown >> 8) & 0xFF) - 0x96) <= 8;
  })) << std::hex
      << shown;

  // Typed text goes through the input method into the focused edit.
  ClickOnScreen(window, "path_edit");
  ASSERT_EQ(RunTool({"xdotool", "key", "End"}), 0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "20", "/Bin"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return window.FindControl("path_edit")->GetText() == "/opt/Orvane/Bin";
  })) << window.FindControl("path_edit")->GetText();
  // Escape and Enter reach the key hook, and neither closes the window.
  ASSERT_EQ(RunTool({"xdotool", "key", "Escape", "Return"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return Saw(window, "key:27") && Saw(window, "key:13"); }));
  EXPECT_TRUE(uikit::IsWindow(window.GetHWND()));
  EXPECT_FALSE(window.finalMessage);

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
  ASSERT_TRUE(PumpUntil([] { return MappedOnServer("MESSAGEBOX_UI_Frame"); }));
  ClickOnScreen(*box, "closebtn");
  EXPECT_TRUE(PumpUntil([&] { return result != -1; }));
  workflow.join();
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(window.IsWindowEnabled());
  window.Close();
  EXPECT_TRUE(PumpUntil([&] { return window.finalMessage.load(); }));
  EXPECT_FALSE(uikit::IsWindow(window.GetHWND()));
}

TEST_F(X11Test, ComboListIsAnOverrideRedirectPopupThatTakesThePointer) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  window.MoveWindow(100, 100);
  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.IsShown(); }));
  auto* combo = window.GetPaintManager().Find<uikit::Combo>("language_combox");
  auto listRect = [&] { return window.GetPopupRect(uikit::WindowImplBase::PopupKind::DropDown); };

  ClickOnScreen(window, "language_combox");
  ASSERT_TRUE(PumpUntil([&] { return !listRect().empty(); }));
  EXPECT_TRUE(PopupShownAt(listRect()));
  uikit::Rect item = combo->GetItemRect(3);
  MoveAndClick(window.ClientToScreen({item.left + 10, item.top + item.height() / 2}));
  EXPECT_TRUE(PumpUntil([&] { return combo->GetCurSel() == 3 && listRect().empty(); }));

  // A press anywhere else, even outside the window, closes it without choosing.
  ClickOnScreen(window, "language_combox");
  ASSERT_TRUE(PumpUntil([&] { return !listRect().empty(); }));
  uikit::Rect shown = listRect();
  MoveAndClick({1000, 740});
  EXPECT_TRUE(PumpUntil([&] { return listRect().empty(); }));
  EXPECT_FALSE(PopupShownAt(shown));
  EXPECT_EQ(combo->GetCurSel(), 3);

  // Keys reach the open list: Escape closes it, Down and Return choose.
  ClickOnScreen(window, "language_combox");
  ASSERT_TRUE(PumpUntil([&] { return !listRect().empty(); }));
  Keys({"Escape"});
  EXPECT_TRUE(PumpUntil([&] { return listRect().empty(); }));
  ClickOnScreen(window, "language_combox");
  ASSERT_TRUE(PumpUntil([&] { return !listRect().empty(); }));
  Keys({"Down", "Return"});
  EXPECT_TRUE(PumpUntil([&] { return combo->GetCurSel() == 4 && listRect().empty(); }));
}

TEST_F(X11Test, ToolTipAfterHoveringAndRoundCornersShapeTheWindow) {
  TestWindow window;  // main.xml has roundcorner="10,10"
  ASSERT_TRUE(window.Create(0, "Test"));
  window.MoveWindow(100, 100);
  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.IsShown(); }));

  ::Window xwindow = WindowOfClass("UIKIT_TEST_Frame");
  ASSERT_NE(xwindow, 0u);
  Display* display = XOpenDisplay(nullptr);
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, xwindow, ShapeBounding, &count, &ordering);
  auto inside = [&](int x, int y) {
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rectangles[i];
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  };
  EXPECT_FALSE(inside(0, 0));
  EXPECT_FALSE(inside(399, 299));
  EXPECT_TRUE(inside(5, 0));
  EXPECT_TRUE(inside(200, 150));
  if (rectangles) XFree(rectangles);
  XCloseDisplay(display);

  window.FindControl("ok_btn")->SetToolTip("Starts the installation");
  window.SetToolTipDelay(100);
  uikit::Point over = window.ClientToScreen(uikit_test::CenterOf(window.FindControl("ok_btn")));
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(over.x), std::to_string(over.y)}), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.GetToolTipText() == "Starts the installation"; }));
  uikit::Rect tip = window.GetPopupRect(uikit::WindowImplBase::PopupKind::ToolTip);
  EXPECT_EQ(tip.top, over.y + 20);
  EXPECT_TRUE(PopupShownAt(tip));
}

// Any client may ask for the clipboard on behalf of any window. One that does not exist makes
// the server refuse the answer: that is reported, and the window serves the next request.
TEST_F(X11Test, ClipboardRequestForAWindowThatDoesNotExistIsReportedAndServedPast) {
  static std::mutex mutex;
  static std::vector<std::string> reports;
  uikit::SetDisplayErrorHandlers(
      [](const std::string& message) {
        const std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(message);
      },
      nullptr);
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.IsShown(); }));
  window.SetClipboardText("/opt/Orvane");
  auto clipboard = std::async(std::launch::async, [] { return test_support::ReadClipboard(true); });
  ASSERT_TRUE(PumpUntil([&] { return clipboard.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(clipboard.get(), "/opt/Orvane");
  uikit::SetDisplayErrorHandlers(nullptr, nullptr);
  const std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("X error 3 (BadWindow"), std::string::npos) << reports[0];
}

TEST_F(X11Test, EditSelectionGoesToTheClipboardAndTypingReplacesIt) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  window.ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return window.IsShown(); }));
  auto* edit = window.GetPaintManager().Find<uikit::Edit>("path_edit");  // "/opt/Orvane"

  // A double click on the last word selects it.
  uikit::TextStyle style;
  style.font = window.GetPaintManager().GetFont(-1);
  int wordMiddle = edit->GetPos().left + 4 + uikit::MeasureText("/opt/Orv", style, 0).cx;
  MoveAndClick(window.ClientToScreen({wordMiddle, uikit_test::CenterOf(edit).y}), 2);
  ASSERT_TRUE(PumpUntil([&] { return edit->GetSelectedText() == "Orvane"; }))
      << edit->GetSelectedText();

  // Ctrl+A, Ctrl+C: another client reads the text from CLIPBOARD.
  Keys({"ctrl+a", "ctrl+c"});
  ASSERT_TRUE(PumpUntil([&] { return edit->GetSelectedText() == "/opt/Orvane"; }));
  auto clipboard = std::async(std::launch::async, [] { return test_support::ReadClipboard(); });
  ASSERT_TRUE(PumpUntil([&] { return clipboard.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(clipboard.get(), "/opt/Orvane");

  // Typing replaces the selection; a paste comes back through the X server.
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "20", "D:"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == "D:"; })) << edit->GetText();
  Keys({"ctrl+v"});
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == "D:/opt/Orvane"; })) << edit->GetText();
}

TEST_F(X11Test, PlainMessageBoxIsAnUntitledUnownedWindowClosedByEnterOrItsButton) {
  for (bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Enter" : "OK clicked");
    std::atomic<int> result{-1};
    std::thread caller([&] { result = uikit::ShowPlainMessageBox("Click the desktop shortcut."); });
    uikit::WindowImplBase* box = nullptr;
    ASSERT_TRUE(uikit_test::WaitFor([&] {
      box = uikit::FindWindow(uikit::kPlainMessageBoxClass);
      uikit::Control* ok = box && box->IsShown() ? box->FindControl("ok") : nullptr;
      return ok && !ok->GetPos().empty();  // shown and laid out
    }));
    ::Window xwindow = WindowOfClass(uikit::kPlainMessageBoxClass);
    ASSERT_NE(xwindow, 0u);
    Display* display = XOpenDisplay(nullptr);
    char* name = nullptr;
    XFetchName(display, xwindow, &name);
    EXPECT_TRUE(!name || std::string(name).empty());
    if (name) XFree(name);
    ::Window owner = 0;
    EXPECT_FALSE(XGetTransientForHint(display, xwindow, &owner));
    XCloseDisplay(display);

    if (byKey) {
      uikit::Point middle = box->ClientToScreen(uikit_test::CenterOf(box->FindControl("message")));
      ASSERT_EQ(
          RunTool({"xdotool", "mousemove", std::to_string(middle.x), std::to_string(middle.y)}), 0);
      Keys({"Return"});
    } else {
      ClickOnScreen(*box, "ok");
    }
    EXPECT_TRUE(uikit_test::WaitFor([&] { return result != -1; }));
    caller.join();
    EXPECT_EQ(result, 1);
  }
}

}  // namespace
