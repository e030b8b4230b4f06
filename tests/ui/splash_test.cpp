// The launch splash: the product starts as the invoking user, the installer ends
// after the configured seconds, or at once after the hint when the product cannot start.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/paths.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "ui/process_end.h"
#include "ui/splash_window.h"
#include "ui_test_support.h"

namespace {

class SplashTest : public ui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    processEnd_ = std::make_unique<ui_test::RecordedProcessEnd>();
  }
  void TearDown() override {
    // The recorder goes before the base class takes down the system and the sink, and the observer
    // is dropped here so that a test which set one does not pass it on to the next.
    processEnd_.reset();
    MessageBoxWnd::SetOpenObserver(nullptr);
    WindowTest::TearDown();
  }
  std::unique_ptr<ui_test::RecordedProcessEnd> processEnd_;
};

TEST_F(SplashTest, StartsTheProductTurnsTheRingAndEnds) {
  test_support::TempDir dir;
  // The script creates its file in this folder, perhaps as another user than the test's, so
  // everyone may write here.
  chmod(dir.path().c_str(), 0777);
  const std::string product = dir.file("product");
  test_support::WriteFile(product, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
  chmod(product.c_str(), 0755);
  // pkexec names its caller's user id in this variable; a test run as root plays that part with an
  // unprivileged id.
  if (geteuid() == 0) setenv("PKEXEC_UID", "65534", 1);
  CAlientWnd splash(0, L"\"" + platform::FromNativePath(product) + L"\"", L"Lumarest Studio", 1, 0);
  splash.Run();
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(processEnd_->code(), 0);
  // The product is a process of its own and may still be at work when Run returns, hence the wait
  // after the first look.
  EXPECT_TRUE(std::filesystem::exists(dir.file("started")) ||
              ui_test::PumpUntil([&] { return std::filesystem::exists(dir.file("started")); }));
  ASSERT_EQ(sink_.events().size(), 1u);
  EXPECT_EQ(sink_.events()[0].text(), "CrashRate/Close/");
  EXPECT_TRUE(sink_.events()[0].sendNow);
}

// The hint is the plain system box (OK, no title), not a skinned one.
TEST_F(SplashTest, MissingProductShowsTheHintAndEndsWithoutWaiting) {
  // Static because the observer captures nothing and still has to reach it; set again below since
  // it keeps its value when the test is repeated in one process.
  static std::atomic<bool> skinnedBox{false};
  skinnedBox = false;
  MessageBoxWnd::SetOpenObserver([](MessageBoxWnd& box) {
    skinnedBox = true;
    box.Close(1);
  });
  const ui_test::PlainBoxConfirmer plainBoxes;
  const auto start = std::chrono::steady_clock::now();
  CAlientWnd splash(0, L"\"/nonexistent/product\"", L"Lumarest Studio", 30, 8);
  splash.Run();
  // The splash is given 30 seconds, so an end within 20 shows that it did not wait them out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(plainBoxes.texts(), std::vector<std::string>{platform::ToUtf8(GetLanguageText(
                                    L"message_page", L"ClickShortcutToLaunchText", 8))});
  EXPECT_FALSE(skinnedBox);
  EXPECT_EQ(processEnd_->code(), 0);
  bool reported = false;
  // Searching at position 0 only makes this a prefix test, which leaves the label open.
  for (const auto& text : sink_.texts()) reported |= text.rfind("Other/StartWindowError/", 0) == 0;
  EXPECT_TRUE(reported);
  EXPECT_TRUE(sink_.has("CrashRate/Close/"));
}

}  // namespace
