// The real installer as a screen reader meets it: a private D-Bus session with the AT-SPI bus
// launcher and registry of at-spi2-core, the installer on its own Xvfb display against the
// maker's side on loopback, and an AT-SPI client (tests/e2e/atspi_client.py, pyatspi) that reads
// the window and acts through the accessibility bus only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "product_services.h"
#include "test_support.h"
#include "x11_session.h"

namespace {

using test_support::ChildProcess;
using test_support::WaitFor;

class AccessibilityOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<test_support::XvfbDisplay>();
    system_ = std::make_unique<test_support::RedirectedSystem>();
    setenv("LANGUAGE", "en_US", 1);
    // A session bus of the test's own, and on it the accessibility bus at-spi-bus-launcher
    // starts (it also publishes the address on the display's root window).
    session_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = session_->readLine(10000);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    sessionEnvironment_ = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{AT_SPI_BUS_LAUNCHER, "--launch-immediately"}, sessionEnvironment_);
    ASSERT_TRUE(WaitFor(
        [] {
          return test_support::RunTool({"xprop", "-root", "AT_SPI_BUS"}).find("unix:") !=
                 std::string::npos;
        },
        20000))
        << "the accessibility bus did not start";
  }
  void TearDown() override {
    client_.reset();
    installer_.reset();
    if (system_) {
      for (pid_t pid : test_support::ProcessesRunningFrom(system_->root())) kill(pid, SIGKILL);
    }
    services_.reset();
    launcher_.reset();
    session_.reset();
    system_.reset();
    display_.reset();
    unsetenv("LANGUAGE");
  }

  bool CollectorSaw(const std::string& action) const {
    for (const auto& request : services_->standIn().requests("/collect")) {
      if (request.body.find("ea=" + action) != std::string::npos) return true;
    }
    return false;
  }

  // The client's next line, with the test failing on "fail ..." or silence.
  std::string Next() {
    std::string line = client_->readLine(90000);
    EXPECT_FALSE(line.empty()) << "the AT-SPI client said nothing more";
    EXPECT_NE(line.rfind("fail", 0), 0u) << line;
    return line;
  }

  std::unique_ptr<test_support::XvfbDisplay> display_;
  std::unique_ptr<test_support::RedirectedSystem> system_;
  std::unique_ptr<ChildProcess> session_, launcher_;
  std::vector<std::string> sessionEnvironment_;
  std::unique_ptr<test_support::ProductServices> services_;
  std::unique_ptr<ChildProcess> installer_, client_;
};

TEST_F(AccessibilityOnTheBus, AScreenReaderReadsTheWindowAndInstallsThroughIt) {
  test_support::ServiceOptions options;
  options.crawl = true;  // the download takes long enough for the progress bar to move
  options.processName = "Studio" + std::to_string(getpid());  // runs beside other installations
  services_ = std::make_unique<test_support::ProductServices>(
      test_support::SampleProduct{SAMPLE_SIGNED_SETUP, SAMPLE_UNSIGNED_SETUP}, options);
  std::vector<std::string> environment = services_->environment();
  environment.insert(environment.end(), sessionEnvironment_.begin(), sessionEnvironment_.end());
  environment.push_back("LUMAREST_SAMPLE_SETUP_MS=1000");
  installer_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{INSTALLER_EXECUTABLE}, environment);
  ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, "LUMAREST_UI_Frame", "", 60000));
  client_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", ATSPI_CLIENT, "lumarest-installer"},
      sessionEnvironment_);

  EXPECT_EQ(Next(), "frame Lumarest Studio");
  EXPECT_EQ(Next(), "install enabled click");
  EXPECT_EQ(Next(), "licence I've read and agreed Lumarest License Agreement checked");
  ASSERT_EQ(Next(), "tab");
  const std::string window = test_support::FindWindow("LUMAREST_UI_Frame");
  const test_support::Geometry geometry = test_support::GeometryOf(window);
  test_support::RunTool(
      {"xdotool", "mousemove", std::to_string(geometry.x + 325), std::to_string(geometry.y + 150)});
  test_support::PressKeys({"Tab"});
  EXPECT_EQ(Next(), "focus push button Minimize");
  EXPECT_EQ(Next(), "unticked False False");
  EXPECT_EQ(Next(), "ticked True True");
  EXPECT_EQ(Next(), "box Lumarest Lumarest|Are you sure to cancel installation?");
  EXPECT_EQ(Next(), "box closed");
  EXPECT_EQ(Next(), "install pressed");
  EXPECT_TRUE(WaitFor([&] { return CollectorSaw("ClickInstall001"); }, 30000))
      << "the usage hit of Install did not arrive";
  const std::string progress = Next();
  EXPECT_EQ(progress.rfind("progress 0 ", 0), 0u) << progress;
  EXPECT_EQ(Next(), "done");
}

}  // namespace
