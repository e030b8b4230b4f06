// SendMessage across threads: the caller gets the handler's result after the window's thread
// ran it, two threads sending to each other at once do not deadlock, and a window destroyed
// while a send waits answers 0.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "test_window.h"
#include "uikit_test_util.h"

namespace {

using namespace std::chrono_literals;
using uikit_test::TestWindow;
using uikit_test::Watchdog;

constexpr unsigned kDouble = uikit::WM_USER + 5;
constexpr unsigned kQuit = uikit::WM_USER + 9;

class SendMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { uikit::SetDisplayMode(uikit::DisplayMode::Offscreen); }
};

// A window that doubles kDouble's wParam and ends its thread's loop on kQuit.
void AnswerDoubles(TestWindow& window) {
  window.answer = [](unsigned message, std::uintptr_t wParam) -> std::optional<uikit::LRESULT> {
    if (message == kDouble) return static_cast<uikit::LRESULT>(wParam * 2);
    if (message == kQuit) uikit::PostQuitMessage(0);
    return std::nullopt;
  };
}

TEST_F(SendMessageTest, CallerWaitsForTheResultOfTheWindowsThread) {
  Watchdog watchdog(60s, "SendMessage from a worker");
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  const auto windowThread = std::this_thread::get_id();
  std::thread::id handledOn;
  window.answer = [&](unsigned message, std::uintptr_t wParam) -> std::optional<uikit::LRESULT> {
    if (message != kDouble) return std::nullopt;
    handledOn = std::this_thread::get_id();
    window.FindControl("title")->SetText("handled " + std::to_string(wParam));
    return static_cast<uikit::LRESULT>(wParam * 2);
  };
  std::thread worker([&] {
    EXPECT_EQ(uikit::SendMessage(window.GetHWND(), kDouble, 21), 42);
    // The handler has run by the time the send returns.
    EXPECT_EQ(window.FindControl("title")->GetText(), "handled 21");
    EXPECT_EQ(window.SendMessage(kDouble, 5), 10);
    EXPECT_EQ(uikit::SendMessage(window.GetHWND() + 1000, kDouble, 1), 0);  // no such window
    window.PostMessage(uikit::WM_USER + 3);
  });
  window.onMessage = [](unsigned message, std::uintptr_t) {
    if (message == uikit::WM_USER + 3) uikit::PostQuitMessage(0);
  };
  EXPECT_EQ(uikit::RunMessageLoop(), 0);
  worker.join();
  EXPECT_EQ(handledOn, windowThread);
  // On the window's own thread it is a plain call.
  EXPECT_EQ(window.SendMessage(kDouble, 4), 8);
}

TEST_F(SendMessageTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  Watchdog watchdog(60s, "mutual SendMessage");
  constexpr int kRounds = 300;
  std::atomic<uikit::WindowHandle> handles[2] = {0, 0};
  std::latch created(2), sent(2);
  int wrong[2] = {0, 0};
  auto run = [&](int self) {
    TestWindow window("UIKIT_PEER_" + std::to_string(self));
    ASSERT_TRUE(window.Create(0, "Peer"));
    AnswerDoubles(window);
    handles[self] = window.GetHWND();
    created.arrive_and_wait();
    uikit::WindowHandle peer = handles[1 - self];
    // Both threads are inside SendMessage to the other much of the time: each must handle the
    // other's message while it waits for its own answer.
    for (int i = 0; i < kRounds; ++i) {
      if (uikit::SendMessage(peer, kDouble, i + self) != 2 * (i + self)) ++wrong[self];
    }
    sent.count_down();
    uikit::RunMessageLoop();  // serves the peer until told to stop
  };
  std::thread first(run, 0), second(run, 1);
  sent.wait();
  uikit::PostMessage(handles[0], kQuit);
  uikit::PostMessage(handles[1], kQuit);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST_F(SendMessageTest, WindowDestroyedWhileASendWaitsAnswersZero) {
  Watchdog watchdog(60s, "SendMessage to a window destroyed meanwhile");
  std::atomic<uikit::WindowHandle> target{0}, helper{0};
  std::latch targetCreated(1), queued(1);
  std::atomic<bool> targetHandled{false};
  std::atomic<uikit::LRESULT> result{-1};

  // The target's thread does not serve anything until it destroys its window.
  std::thread owner([&] {
    TestWindow window("UIKIT_TARGET");
    ASSERT_TRUE(window.Create(0, "Target"));
    window.answer = [&](unsigned message, std::uintptr_t) -> std::optional<uikit::LRESULT> {
      if (message == kDouble) targetHandled = true;
      return std::nullopt;
    };
    target = window.GetHWND();
    targetCreated.count_down();
    queued.wait();
    window.SendMessage(uikit::WM_CLOSE, 2);  // destroyed at once, on its own thread
    EXPECT_TRUE(window.finalMessage);
    // The sender is answered although this thread goes on living and serves nothing more.
    EXPECT_TRUE(uikit_test::WaitFor([&] { return result != -1; }));
  });
  // The sender serves its own window only while it waits inside SendMessage, so once the
  // helper's message to it is answered, the send to the target is queued.
  std::thread sender([&] {
    TestWindow window("UIKIT_SENDER");
    ASSERT_TRUE(window.Create(0, "Sender"));
    AnswerDoubles(window);
    helper = window.GetHWND();
    targetCreated.wait();
    result = uikit::SendMessage(target, kDouble, 7);
  });
  ASSERT_TRUE(uikit_test::WaitFor([&] { return helper != 0; }));
  EXPECT_EQ(uikit::SendMessage(helper, kDouble, 1), 2);
  queued.count_down();
  owner.join();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(targetHandled);
}

}  // namespace
