// Windows without a display: creation from the linked-in skin, notifications, messages posted
// across threads, timers, system commands, keys, a modal dialog on a second thread, and the
// picture cache shared with the decoding thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "test_support.h"
#include "test_window.h"
#include "uikit/message_box.h"
#include "uikit/paint_manager.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::TestWindow;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { uikit::SetDisplayMode(uikit::DisplayMode::Offscreen); }
};

void InjectClick(uikit::WindowImplBase& window, const std::string& name) {
  uikit::Point p = uikit_test::CenterOf(window.FindControl(name));
  uikit::InputEvent e;
  e.point = p;
  for (auto kind :
       {uikit::InputKind::MouseMove, uikit::InputKind::ButtonDown, uikit::InputKind::ButtonUp}) {
    e.kind = kind;
    window.InjectInput(e);
  }
}

TEST_F(WindowTest, BuildsFromTheResourceSkinAndDeliversNotifications) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  EXPECT_EQ(window.GetWindowRect().width(), 400);  // the layout's size wins over 600 x 400
  window.ShowWindow();
  window.Capture();
  InjectClick(window, "ok_btn");
  InjectClick(window, "dot2");
  EXPECT_TRUE(uikit::PumpMessages());
  EXPECT_EQ(window.Events(), (std::vector<std::string>{"init", "windowinit:root", "click:ok_btn",
                                                       "click:dot2", "selectchanged:dot2"}));
  // What the window shows can be saved.
  auto picture = window.Capture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 400);
  window.ResizeClient(400, 200);
  EXPECT_EQ(window.GetWindowRect().height(), 200);
  EXPECT_EQ(window.Capture()->height(), 200);
}

TEST_F(WindowTest, EscapeAndEnterReachTheKeyHookButDoNotClose) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  for (unsigned key : {uikit::keys::kEscape, uikit::keys::kReturn}) {
    uikit::InputEvent e;
    e.kind = uikit::InputKind::KeyDown;
    e.key = key;
    window.InjectInput(e);
  }
  uikit::PumpMessages();
  EXPECT_TRUE(uikit::IsWindow(window.GetHWND()));
  EXPECT_FALSE(window.finalMessage);
  auto events = window.Events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"key:27", "key:13"}));
}

TEST_F(WindowTest, TimersFireByIdRestartAndStop) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  window.SetTimer(7, 10);
  window.SetTimer(8, 30);
  window.onMessage = [&](unsigned message, std::uintptr_t id) {
    if (message == uikit::WM_TIMER && id == 7 && window.timer7 == 5) window.KillTimer(7);
    if (message == uikit::WM_TIMER && id == 8 && window.timer8 == 4) uikit::PostQuitMessage(3);
  };
  EXPECT_EQ(uikit::RunMessageLoop(), 3);
  EXPECT_EQ(window.timer7, 5);
  EXPECT_EQ(window.timer8, 4);
}

TEST_F(WindowTest, MessagesAndSettersFromOtherThreadsArriveInOrder) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  std::vector<std::uintptr_t> received;
  window.onMessage = [&](unsigned message, std::uintptr_t wParam) {
    if (message == uikit::WM_USER + 1) received.push_back(wParam);
    if (message == uikit::WM_USER + 3) uikit::PostQuitMessage(static_cast<int>(wParam));
  };
  auto* progress = window.GetPaintManager().Find<uikit::Progress>("progress");
  std::thread worker([&] {
    for (std::uintptr_t i = 0; i < 200; ++i) {
      EXPECT_TRUE(uikit::PostMessage(window.GetHWND(), uikit::WM_USER + 1, i));
      progress->SetValue(static_cast<int>(i / 2));
      window.FindControl("title")->SetText("Step " + std::to_string(i));
    }
    window.GetPaintManager().Find<uikit::TabLayout>("pages")->SelectItem(1);
    window.PostMessage(uikit::WM_USER + 3, 5);
  });
  EXPECT_EQ(uikit::RunMessageLoop(), 5);
  worker.join();
  ASSERT_EQ(received.size(), 200u);
  for (std::uintptr_t i = 0; i < 200; ++i) EXPECT_EQ(received[i], i);
  EXPECT_EQ(progress->GetValue(), 99);
  EXPECT_EQ(window.FindControl("title")->GetText(), "Step 199");
  EXPECT_FALSE(uikit::PostMessage(0, uikit::WM_USER));
}

// What hammer.xml shows, decoded from its pixels; the fields in the order the test sets them.
struct HammerFrame {
  int bar;         // progress value
  bool flag;       // shown
  int tab;         // page
  bool enabled;    // the button
  bool noteShown;  // the label has text
  int swatch;      // the step number, in the swatch's colour
};

HammerFrame DecodeHammer(const uikit::Image& image) {
  HammerFrame frame{};
  for (int x = 20; x < 220 && image.PixelAt(x, 15) == 0xFFFF0000u; ++x) ++frame.bar;
  frame.flag = image.PixelAt(80, 40) == 0xFF00FF00u;
  frame.tab = image.PixelAt(120, 40) == 0xFFFFFF00u ? 1 : 0;
  frame.enabled = (image.PixelAt(180, 45) & 0xFF) > 0xE0;  // blue 0xF6 normal, 0xCD disabled
  for (int y = 70; y < 105 && !frame.noteShown; ++y) {
    for (int x = 20; x < 220 && !frame.noteShown; ++x) {
      frame.noteShown = (image.PixelAt(x, y) & 0xFF) < 0x80;
    }
  }
  frame.swatch = static_cast<int>(image.PixelAt(40, 40) & 0xFFFFFF);
  return frame;
}

// The values of step k (step 0 is the layout's own state).
HammerFrame HammerStep(int k) {
  return {k % 201, k % 2 == 1, (k / 2) % 2, k % 3 != 0, k % 2 == 1, k};
}

constexpr int kHammerCalls = 6;  // setter calls per step

// Whether the frame shows the state after exactly `calls` setter calls: each field shows the
// last step that had set it by then.
bool ShowsStateAfter(const HammerFrame& frame, int calls) {
  auto step = [calls](int field) {
    return HammerStep(calls > field ? (calls - 1 - field) / kHammerCalls + 1 : 0);
  };
  return frame.bar == step(0).bar && frame.flag == step(1).flag && frame.tab == step(2).tab &&
         frame.enabled == step(3).enabled && frame.noteShown == step(4).noteShown &&
         frame.swatch == step(5).swatch;
}

TEST_F(WindowTest, ChangesFromAnotherThreadReachThePaintInTheOrderMade) {
  uikit_test::Watchdog watchdog(std::chrono::seconds(120), "setter hammer");
  TestWindow window("UIKIT_HAMMER_Frame", "hammer.xml");
  ASSERT_TRUE(window.Create(0, "Hammer"));
  window.ShowWindow();
  auto& manager = window.GetPaintManager();
  auto* bar = manager.Find<uikit::Progress>("bar");
  auto* swatch = manager.FindControl("swatch");
  auto* flag = manager.FindControl("flag");
  auto* tabs = manager.Find<uikit::TabLayout>("tabs");
  auto* button = manager.FindControl("btn");
  auto* note = manager.FindControl("note");
  ASSERT_TRUE(bar && swatch && flag && tabs && button && note);

  // A timer that must not fire once KillTimer() has returned on the other thread.
  std::atomic<int> ticks{0}, ticksAfterKill{0};
  std::atomic<bool> killed{false};  // set once KillTimer() has returned
  window.onMessage = [&](unsigned message, std::uintptr_t id) {
    if (message != uikit::WM_TIMER || id != 5) return;
    ++ticks;
    if (killed) ++ticksAfterKill;
  };
  window.SetTimer(5, 1);

  // The hammer changes the controls as fast as it can until the painting side has checked
  // enough new frames, painted while changes went on.
  constexpr int kFrames = 100;
  std::atomic<bool> done{false}, painterStopped{false};
  std::atomic<int> framesChecked{0}, lastStep{0};
  std::thread hammer([&] {
    for (int k = 1; framesChecked < kFrames && !painterStopped; ++k) {
      HammerFrame step = HammerStep(k);
      bar->SetValue(step.bar);
      flag->SetVisible(step.flag);
      tabs->SelectItem(step.tab);
      button->SetEnabled(step.enabled);
      note->SetText(step.noteShown ? "MMMMMMMM" : "");
      swatch->SetBkColor(0xFF000000u | static_cast<uikit::Color>(step.swatch));
      lastStep = k;
      if (!killed && framesChecked >= kFrames / 2) {
        EXPECT_TRUE(uikit_test::WaitFor([&] { return ticks > 0; }));
        window.KillTimer(5);
        killed = true;
      }
    }
    done = true;
  });
  int frames = 0, lastSwatch = 0;
  std::string fault;
  for (bool finished = false; !finished && fault.empty();) {
    finished = done;  // one more frame after the last change
    uikit::PumpMessages();
    HammerFrame frame = DecodeHammer(*window.Capture());
    int s = frame.swatch;
    bool consistent = false;
    for (int calls = s * kHammerCalls; calls < (s + 1) * kHammerCalls; ++calls) {
      consistent = consistent || ShowsStateAfter(frame, calls);
    }
    if (!consistent) {
      fault = "frame " + std::to_string(frames) + " mixes states: bar " +
              std::to_string(frame.bar) + ", step " + std::to_string(s) + ", flag " +
              std::to_string(frame.flag) + ", tab " + std::to_string(frame.tab) + ", enabled " +
              std::to_string(frame.enabled) + ", note " + std::to_string(frame.noteShown);
    } else if (s < lastSwatch) {
      fault = "step " + std::to_string(s) + " painted after step " + std::to_string(lastSwatch);
    }
    if (s != lastSwatch) framesChecked = ++frames;  // a frame painted since the last one
    lastSwatch = s;
  }
  painterStopped = true;  // ends the hammer when a fault ended the loop
  hammer.join();
  ASSERT_EQ(fault, "");
  EXPECT_EQ(lastSwatch, lastStep);
  EXPECT_TRUE(ShowsStateAfter(DecodeHammer(*window.Capture()), lastStep * kHammerCalls));
  EXPECT_TRUE(killed);
  EXPECT_EQ(ticksAfterKill, 0);
}

TEST_F(WindowTest, SystemCommandsReachTheHookAndCloseEndsTheWindow) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  window.ShowWindow();
  window.PostMessage(uikit::WM_SYSCOMMAND, uikit::SC_MINIMIZE);
  uikit::PumpMessages();
  EXPECT_TRUE(window.IsMinimized());
  window.SendMessage(uikit::WM_SYSCOMMAND, uikit::SC_RESTORE);
  EXPECT_FALSE(window.IsMinimized());
  window.PostMessage(uikit::WM_SYSCOMMAND, uikit::SC_CLOSE);
  uikit::PumpMessages();
  EXPECT_TRUE(window.finalMessage);
  EXPECT_FALSE(uikit::IsWindow(window.GetHWND()));
  auto events = window.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "syscommand:61536"), 1);  // SC_CLOSE
}

TEST_F(WindowTest, ModalDialogOnASecondThreadDisablesItsOwnerWhileTheMainLoopRuns) {
  uikit_test::Watchdog watchdog(std::chrono::seconds(60), "modal dialog on a second thread");
  TestWindow main("UIKIT_MAIN_Frame");
  ASSERT_TRUE(main.Create(0, "Main"));
  main.ShowWindow();
  std::atomic<TestWindow*> dialogWindow{nullptr};
  std::atomic<int> dialogResult{-1};
  std::thread workflow([&] {
    TestWindow dialog("UIKIT_DIALOG_Frame");
    if (dialog.Create(main.GetHWND(), "Dialog")) {
      dialog.CenterWindow();
      dialogWindow = &dialog;
      dialogResult = dialog.ShowModal();
    }
    main.PostMessage(uikit::WM_USER + 9);
  });
  int mainMessages = 0;
  main.onMessage = [&](unsigned message, std::uintptr_t) {
    if (message == uikit::WM_USER + 2) {
      ++mainMessages;
      // The owner is disabled while the box is open, and its loop still runs.
      EXPECT_FALSE(main.IsWindowEnabled());
      InjectClick(main, "ok_btn");  // ignored: the owner is disabled
      // Queued behind the click, so the box closes only once the click was handled.
      main.PostMessage(uikit::WM_USER + 3);
    }
    if (message == uikit::WM_USER + 3) InjectClick(*dialogWindow, "closebtn");
    if (message == uikit::WM_USER + 9) uikit::PostQuitMessage(0);
  };
  // Once the box is laid out and has disabled its owner, the main loop gets a message that
  // closes the box.
  std::thread poster([&] {
    bool disabled = uikit_test::WaitFor([&] {
      TestWindow* dialog = dialogWindow;
      return dialog && dialog->IsShown() && !dialog->FindControl("closebtn")->GetPos().empty() &&
             !main.IsWindowEnabled();
    });
    EXPECT_TRUE(disabled) << "the box did not open or did not disable its owner";
    if (disabled) {
      main.PostMessage(uikit::WM_USER + 2);
    } else if (TestWindow* dialog = dialogWindow) {
      dialog->Close(2);  // ends the workflow, which ends the main loop
    }
  });
  EXPECT_EQ(uikit::RunMessageLoop(), 0);
  poster.join();
  workflow.join();
  EXPECT_EQ(dialogResult, 2);  // closed by its close button
  EXPECT_EQ(mainMessages, 1);
  EXPECT_TRUE(main.IsWindowEnabled());
  auto events = main.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "click:ok_btn"), 0);
}

// A modal box on a thread of its own, owned by owner; result is what ShowModal() returned.
struct ModalBox {
  ModalBox(uikit::WindowImplBase& owner, std::string className)
      : thread([this, &owner, className] {
          TestWindow box(className);
          if (!box.Create(owner.GetHWND(), "Box")) {
            result = -2;
            return;
          }
          window = &box;
          result = box.ShowModal();
          closedForGood = box.finalMessage.load();
          window = nullptr;
        }) {}
  ~ModalBox() { thread.join(); }
  bool Shown() const {
    TestWindow* box = window;
    return box && box->IsShown();
  }
  std::atomic<TestWindow*> window{nullptr};
  std::atomic<int> result{-1};
  std::atomic<bool> closedForGood{false};
  std::thread thread;
};

TEST_F(WindowTest, TwoModalBoxesOnOneOwnerKeepItDisabledUntilBothClose) {
  uikit_test::Watchdog watchdog(std::chrono::seconds(60), "two modal boxes");
  TestWindow main("UIKIT_MAIN_Frame");
  ASSERT_TRUE(main.Create(0, "Main"));
  ModalBox first(main, "UIKIT_FIRST_Frame"), second(main, "UIKIT_SECOND_Frame");
  ASSERT_TRUE(uikit_test::WaitFor([&] { return first.Shown() && second.Shown(); }));
  EXPECT_FALSE(main.IsWindowEnabled());
  first.window.load()->Close(1);
  ASSERT_TRUE(uikit_test::WaitFor([&] { return first.result != -1; }));
  EXPECT_EQ(first.result, 1);
  EXPECT_FALSE(main.IsWindowEnabled()) << "closing one box enabled the owner of the other";
  second.window.load()->Close(2);
  ASSERT_TRUE(uikit_test::WaitFor([&] { return second.result != -1; }));
  EXPECT_EQ(second.result, 2);
  EXPECT_TRUE(main.IsWindowEnabled());
}

TEST_F(WindowTest, QuitMessageInAModalLoopEndsTheBoxAndReachesTheOuterLoop) {
  uikit_test::Watchdog watchdog(std::chrono::seconds(60), "quit inside a modal loop");
  TestWindow main("UIKIT_MAIN_Frame");
  ASSERT_TRUE(main.Create(0, "Main"));
  TestWindow box("UIKIT_BOX_Frame");
  ASSERT_TRUE(box.Create(main.GetHWND(), "Box"));
  box.onMessage = [](unsigned message, std::uintptr_t) {
    if (message == uikit::WM_USER + 4) uikit::PostQuitMessage(7);
  };
  box.PostMessage(uikit::WM_USER + 4);
  EXPECT_EQ(box.ShowModal(), 0);
  EXPECT_TRUE(box.finalMessage);  // the box is gone, not left open without its loop
  EXPECT_FALSE(uikit::IsWindow(box.GetHWND()));
  EXPECT_TRUE(main.IsWindowEnabled());
  EXPECT_EQ(uikit::RunMessageLoop(), 7);  // the quit message was passed on
}

TEST_F(WindowTest, ClosingTheOwnerClosesTheModalBoxItOwnsOnAnotherThread) {
  uikit_test::Watchdog watchdog(std::chrono::seconds(60), "owner closed under a modal box");
  TestWindow main("UIKIT_MAIN_Frame");
  ASSERT_TRUE(main.Create(0, "Main"));
  ModalBox box(main, "UIKIT_BOX_Frame");
  ASSERT_TRUE(uikit_test::WaitFor([&] { return box.Shown() && !main.IsWindowEnabled(); }));
  main.Close(2);
  uikit::PumpMessages();
  ASSERT_TRUE(main.finalMessage);
  bool boxEnded = uikit_test::WaitFor([&] { return box.result != -1; });
  EXPECT_TRUE(boxEnded) << "the box stayed open without its owner";
  if (!boxEnded) box.window.load()->Close(1);  // let its thread end
  ASSERT_TRUE(uikit_test::WaitFor([&] { return box.result != -1; }));
  EXPECT_EQ(box.result, 0);
  EXPECT_TRUE(box.closedForGood);
}

TEST_F(WindowTest, PlainMessageBoxWrapsItsTextAndReturnsOnEveryWayOfClosing) {
  const std::string text =
      "The installer could not start the product. Click the shortcut on your desktop to start "
      "it yourself.";
  struct Way {
    const char* what;
    std::function<void(uikit::WindowImplBase&)> close;
  };
  auto key = [](unsigned keysym) {
    return [keysym](uikit::WindowImplBase& box) {
      uikit::InputEvent e;
      e.kind = uikit::InputKind::KeyDown;
      e.key = keysym;
      box.InjectInput(e);
    };
  };
  const Way ways[] = {
      {"OK clicked", [](uikit::WindowImplBase& box) { InjectClick(box, "ok"); }},
      {"Enter", key(uikit::keys::kReturn)},
      {"Escape", key(uikit::keys::kEscape)},
      {"Space on the focused button", key(uikit::keys::kSpace)},
      {"the window's close",
       [](uikit::WindowImplBase& box) { box.PostMessage(uikit::WM_SYSCOMMAND, uikit::SC_CLOSE); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    uikit_test::Watchdog watchdog(std::chrono::seconds(60), way.what);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = uikit::ShowPlainMessageBox(text); });
    uikit::WindowImplBase* box = nullptr;
    uikit::Control* message = nullptr;
    ASSERT_TRUE(uikit_test::WaitFor([&] {
      box = uikit::FindWindow(uikit::kPlainMessageBoxClass);
      message = box && box->IsShown() ? box->FindControl("message") : nullptr;
      return message && !message->GetPos().empty();  // shown and laid out
    }));
    // The text in a box of a sensible width, wrapped onto more than one line, and centred.
    EXPECT_EQ(message->GetText(), text);
    uikit::Rect rect = box->GetWindowRect();
    EXPECT_LE(rect.width(), 480);
    EXPECT_GT(message->GetPos().height(), 30);
    EXPECT_EQ(rect.left, (1024 - rect.width()) / 2);
    EXPECT_EQ(result, -1);  // modal: the caller waits
    way.close(*box);
    caller.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(uikit::FindWindow(uikit::kPlainMessageBoxClass));
  }
}

TEST_F(WindowTest, MissingLayoutFailsCreation) {
  TestWindow window("UIKIT_TEST_Frame", "none.xml");
  EXPECT_FALSE(window.Create(0, "Test"));
}

// Run with the threaded tests: without the cache's lock, ThreadSanitizer reports the race.
TEST(PictureCache, LookUpsWhileThePrefetchDecodesShareOneCache) {
  test_support::TempDir dir;
  constexpr int kPictures = 40;
  std::string layout = "<Window size=\"100,100\"><VerticalLayout>";
  for (int i = 0; i < kPictures; ++i) {
    const std::string file = "p" + std::to_string(i) + ".png";
    layout += "<Control bkimage=\"" + file + "\"/>";
    test_support::WriteFile(dir.file(file), uikit_test::BlackPng(8, 8));
  }
  test_support::WriteFile(dir.file("main.xml"), layout + "</VerticalLayout></Window>");
  uikit::PaintManager manager;
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "main.xml", &error)) << error;
  manager.PrefetchShownImages();
  for (int i = kPictures - 1; i >= 0; --i) {
    const std::string file = "p" + std::to_string(i) + ".png";
    EXPECT_TRUE(manager.HasImage(file)) << file;
    EXPECT_TRUE(manager.GetImage(file)) << file;
  }
  manager.WaitForPrefetch();
  // Everything is in the cache now: the files are no longer read.
  for (int i = 0; i < kPictures; ++i)
    std::filesystem::remove(dir.file("p" + std::to_string(i) + ".png"));
  for (int i = 0; i < kPictures; ++i)
    EXPECT_TRUE(manager.GetImage("p" + std::to_string(i) + ".png"));
}

}  // namespace
