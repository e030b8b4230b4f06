// Screen probe against a real X server (Xvfb) started by the test.
#include <gtest/gtest.h>
// After gtest: Xlib's None macro clashes with a gtest name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "sysinfo/probes.h"
#include "test_support.h"

namespace {

class XvfbScreen : public testing::Test {
 protected:
  void SetUp() override {
    // -displayfd 1: Xvfb prints its display number on standard output once it accepts clients.
    // -noreset keeps the root window's resources when the last client disconnects.
    server_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    const std::string number = server_->readLine(20000);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    savedDisplay_ = old ? old : "";
    setenv("DISPLAY", display_.c_str(), 1);
  }
  void TearDown() override {
    if (savedDisplay_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
  }
  // Publishes X resources on the root window, as xrdb does.
  void SetResources(const std::string& resources) {
    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XCloseDisplay(display);
  }

  std::unique_ptr<test_support::ChildProcess> server_;
  std::string display_, savedDisplay_;
};

TEST_F(XvfbScreen, ModeOfTheMonitorAndDisplayScale) {
  int width = 0, height = 0;
  EXPECT_EQ(sysinfo::GetScreenResolution(width, height), 1.0);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);

  SetResources("Xft.antialias:\t1\nXft.dpi:\t120\n");
  EXPECT_DOUBLE_EQ(sysinfo::GetScreenResolution(width, height), 1.25);
  EXPECT_EQ(width, 1920);
}

}  // namespace
