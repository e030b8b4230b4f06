// lumarest-installer on its own Xvfb display, driven with xdotool as a user would: the language
// combo, a message box raised from a second thread, a second start, the close button, Alt+F4
// under a window manager, the debug switch and no display at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "standin_client.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Output of a short command.
std::string RunTool(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string out, line;
  while (!(line = child.readLine(5000)).empty()) out += line + "\n";
  child.wait(5000);
  return out;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class InstallerOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const std::string display = xvfb_->readLine(10000);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("LANGUAGE", "en_US", 1);
    system_ = std::make_unique<test_support::RedirectedSystem>();
    standIn_ = std::make_unique<test_support::ServiceStandIn>();
    environment_ = std::make_unique<test_support::StandInEnvironment>(*standIn_);
  }
  void TearDown() override {
    installer_.reset();
    windowManager_.reset();
    environment_.reset();
    standIn_.reset();
    system_.reset();
    xvfb_.reset();
    unsetenv("DISPLAY");
    unsetenv("LANGUAGE");
  }

  void StartWindowManager() {
    windowManager_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    ASSERT_TRUE(WaitFor([] {
      return RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
             std::string::npos;
    }));
  }

  // Starts the installer and waits until its window is painted.
  void StartInstaller(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), INSTALLER_EXECUTABLE);
    installer_ = std::make_unique<ChildProcess>(arguments);
    ASSERT_TRUE(Painted()) << "the installer's window did not appear";
    window_ = Search("LUMAREST_UI_Frame");
    ASSERT_FALSE(window_.empty());
  }

  bool Painted(const std::string& windowClass = "LUMAREST_UI_Frame",
               const std::string& picture = "") {
    std::vector<std::string> argv = {WINDOW_GRAB, "--class", windowClass, "--timeout-ms", "15000"};
    if (!picture.empty()) {
      argv.push_back("--out");
      argv.push_back(std::string(TEST_OUTPUT) + "/" + picture);
    }
    ChildProcess grab(argv);
    return grab.wait(20000) == 0;
  }

  static std::string Search(const std::string& windowClass) {
    std::istringstream lines(
        RunTool({"xdotool", "search", "--onlyvisible", "--class", windowClass}));
    std::string first;
    std::getline(lines, first);
    return first;
  }

  static Geometry GeometryOf(const std::string& window) {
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

  // A real click at a point of a window.
  static void ClickIn(const std::string& window, int x, int y) {
    const Geometry g = GeometryOf(window);
    RunTool(
        {"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
  }

  // Whether the analytics collector of the stand-in received an event with that text.
  bool CollectorSaw(const std::string& text) const {
    for (const auto& request : standIn_->requests("/collect")) {
      if (request.body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  int InstallerExit(int timeoutMs = 15000) {
    const int status = installer_->wait(timeoutMs);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::unique_ptr<ChildProcess> xvfb_, windowManager_, installer_;
  std::unique_ptr<test_support::RedirectedSystem> system_;
  std::unique_ptr<test_support::ServiceStandIn> standIn_;
  std::unique_ptr<test_support::StandInEnvironment> environment_;
  std::string window_;
};

// Layout positions (window coordinates) of the shipped skin.
constexpr int kSettingX = 560, kSettingY = 326;  // install_setting
constexpr int kComboX = 320, kComboY = 402;      // language_combox

TEST_F(InstallerOnXvfb, LanguageSwitchWithTheCombo) {
  StartInstaller();
  EXPECT_EQ(GeometryOf(window_).height, 360);
  ClickIn(window_, kSettingX, kSettingY);
  ASSERT_TRUE(WaitFor([&] { return GeometryOf(window_).height == 560; }));
  // The list opens with a click; the keyboard walks it: Japanese is one below English, Arabic
  // seven below Japanese.
  ClickIn(window_, kComboX, kComboY);
  RunTool({"xdotool", "key", "--delay", "50", "Down", "Return"});
  EXPECT_TRUE(WaitFor([&] { return CollectorSaw("ChangeLanguageToJapanese"); }));
  ASSERT_TRUE(Painted("LUMAREST_UI_Frame", "settings_japanese.png"));
  ClickIn(window_, kComboX, kComboY);
  RunTool({"xdotool", "key", "--delay", "50", "Down", "Down", "Down", "Down", "Down", "Down",
           "Down", "Return"});
  EXPECT_TRUE(WaitFor([&] { return CollectorSaw("ChangeLanguageToArabic"); }));
  EXPECT_TRUE(Painted("LUMAREST_UI_Frame", "settings_arabic.png"));
}

TEST_F(InstallerOnXvfb, MessageBoxFromASecondThreadCleansUpThroughTheMainLoop) {
  const std::string work = system_->root() + "/tmp/LumarestStudio_x64";
  std::filesystem::create_directories(work);
  const std::string download = work + "/LumarestStudio_x642.4.1.0.exe";
  test_support::WriteFile(download, "partial");
  setenv("LUMAREST_DEMO_MESSAGE_BOXES", "7", 1);
  StartInstaller();
  unsetenv("LUMAREST_DEMO_MESSAGE_BOXES");
  ASSERT_TRUE(Painted("MESSAGEBOX_UI_Frame", "messagebox_verify.png"));
  const std::string box = Search("MESSAGEBOX_UI_Frame");
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(GeometryOf(box).width, 500);
  EXPECT_TRUE(std::filesystem::exists(download));
  ClickIn(box, 425, 160);  // Confirm
  EXPECT_TRUE(WaitFor([&] { return Search("MESSAGEBOX_UI_Frame").empty(); }));
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(download); }));
  EXPECT_FALSE(Search("LUMAREST_UI_Frame").empty());
}

TEST_F(InstallerOnXvfb, SecondStartBringsTheFirstForwardAndEnds) {
  StartInstaller();
  ClickIn(window_, 598, 22);  // minbtn
  ASSERT_TRUE(WaitFor([&] { return Search("LUMAREST_UI_Frame").empty(); }));
  ChildProcess second({INSTALLER_EXECUTABLE});
  const int status = second.wait(15000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(WaitFor([&] { return !Search("LUMAREST_UI_Frame").empty(); }));
}

TEST_F(InstallerOnXvfb, CloseButtonAsksAndYesEndsTheProcess) {
  StartInstaller();
  ClickIn(window_, 628, 22);  // closebtn
  ASSERT_TRUE(Painted("MESSAGEBOX_UI_Frame", "messagebox_cancel.png"));
  const std::string box = Search("MESSAGEBOX_UI_Frame");
  ClickIn(box, 305, 160);  // Yes (No sits to its right)
  EXPECT_EQ(InstallerExit(), 0);
  EXPECT_TRUE(CollectorSaw("ea=Close"));
}

TEST_F(InstallerOnXvfb, AltF4QuitsWithoutAsking) {
  StartWindowManager();
  StartInstaller();
  RunTool({"xdotool", "windowactivate", "--sync", window_});
  RunTool({"xdotool", "key", "alt+F4"});
  EXPECT_EQ(InstallerExit(), 0);
  EXPECT_TRUE(CollectorSaw("ea=Close"));
}

TEST_F(InstallerOnXvfb, DebugKeepsStandardOutputOnlyWhenTheWholeCommandLineIsDebug) {
  StartInstaller({"debug"});
  EXPECT_NE(installer_->readLine(5000), "");
  for (const char* other : {"Debug", "/debug"}) {
    installer_.reset();
    StartInstaller({other});
    EXPECT_EQ(installer_->readLine(1000), "") << other;
  }
}

TEST(InstallerWithoutDisplay, SaysSoAndEndsWithZero) {
  test_support::RedirectedSystem system;
  unsetenv("DISPLAY");
  ChildProcess installer({INSTALLER_EXECUTABLE});
  const int status = installer.wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Started by a user (not root, no redirected system root), the installer asks pkexec to run it
// again with its arguments and the display; when that is declined it ends with 0 and shows
// nothing. A pkexec of our own stands in for polkit and records how it was called.
TEST(InstallerElevation, AsksPkexecAndEndsWithZeroWhenDeclined) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as another user";
  test_support::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string record = dir.file("pkexec.args");
  test_support::WriteFile(dir.file("pkexec"),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + "\"\nexit 126\n");
  chmod(dir.file("pkexec").c_str(), 0755);
  ChildProcess installer({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                          "-u", "LUMAREST_SYSTEM_ROOT", "PATH=" + dir.path() + ":/usr/bin:/bin",
                          "DISPLAY=:77", "XAUTHORITY=/home/someone/.Xauthority",
                          INSTALLER_EXECUTABLE, "debug"});
  const int status = installer.wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test_support::ReadFile(record),
            std::string("env\nDISPLAY=:77\nXAUTHORITY=/home/someone/.Xauthority\n") +
                INSTALLER_EXECUTABLE + "\ndebug\n");
}

}  // namespace
