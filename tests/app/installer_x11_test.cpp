// lumarest-installer on its own Xvfb display, driven with xdotool as a user would: the language
// combo, a message box raised from a second thread, a second start, the close button, Alt+F4
// under a window manager, the debug switch, no display at all, and a HiDPI desktop (Xft.dpi);
// other X clients that misbehave and a display that goes away. In the sanitizer builds every
// report of the installer fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "reference_pictures.h"
#include "standin_client.h"
#include "telemetry/user_log.h"
#include "test_support.h"
#include "x11_session.h"

namespace {

using test_support::ChildProcess;
using test_support::ClickIn;
using test_support::GeometryOf;
using test_support::RunTool;
using test_support::WaitFor;

class InstallerOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<test_support::XvfbDisplay>();
    setenv("LANGUAGE", "en_US", 1);
    system_ = std::make_unique<test_support::RedirectedSystem>();
    standIn_ = std::make_unique<test_support::ServiceStandIn>();
    environment_ = std::make_unique<test_support::StandInEnvironment>(*standIn_);
  }
  void TearDown() override {
    installer_.reset();
    EXPECT_EQ(reports_.text(), "");
    environment_.reset();
    standIn_.reset();
    system_.reset();
    display_.reset();
    unsetenv("LANGUAGE");
  }

  // Starts the installer and waits until its window is painted.
  void StartInstaller(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), INSTALLER_EXECUTABLE);
    installer_ = std::make_unique<ChildProcess>(arguments, reports_.environment());
    ASSERT_TRUE(Painted()) << "the installer's window did not appear";
    window_ = Search("LUMAREST_UI_Frame");
    ASSERT_FALSE(window_.empty());
  }

  static bool Painted(const std::string& windowClass = "LUMAREST_UI_Frame",
                      const std::string& picture = "") {
    return test_support::WaitPainted(
        WINDOW_GRAB, windowClass, picture.empty() ? "" : std::string(TEST_OUTPUT) + "/" + picture);
  }

  static std::string Search(const std::string& windowClass) {
    return test_support::FindWindow(windowClass);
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
  bool Running() const { return installer_->wait(0) == -1; }

  // The installer's work folder in root's temporary folder.
  std::string WorkFolder() const {
    return system_->root() + "/var/lib/lumarest/tmp/LumarestStudio_x64";
  }
  std::string DiagnosticLog() const {
    return test_support::ReadFile(WorkFolder() + "/LumarestStudio_x642.4.1.0.exe.log");
  }

  // Grabs the window until it shows tests/ui/reference/<name>.png (a repaint comes a moment
  // after the event that asked for it), with the pointer off the window so nothing is hot. The
  // screen shows what the offscreen drawing made, to a few pixels (the caret): a tighter bound
  // than the references' own, since a page whose texts stayed untranslated differs by under 1%.
  bool ShowsReference(const std::string& name, std::string* message) const {
    RunTool({"xdotool", "mousemove", "0", "0"});
    return WaitFor(
        [&] {
          return Painted("LUMAREST_UI_Frame", name + ".png") &&
                 ui_test::SavedPictureMatchesReference(
                     std::string(TEST_OUTPUT) + "/" + name + ".png", name, message, 40, 0.002);
        },
        15000);
  }

  test_support::SanitizerReports reports_;
  std::unique_ptr<test_support::XvfbDisplay> display_;
  std::unique_ptr<ChildProcess> installer_;
  std::unique_ptr<test_support::RedirectedSystem> system_;
  std::unique_ptr<test_support::ServiceStandIn> standIn_;
  std::unique_ptr<test_support::StandInEnvironment> environment_;
  std::string window_;
};

// Layout positions (window coordinates) of the shipped skin.
constexpr int kSettingX = 560, kSettingY = 326;  // install_setting
constexpr int kComboX = 320, kComboY = 402;      // language_combox
constexpr int kPathX = 350, kPathY = 450;        // install_file_path_edit
constexpr int kCloseX = 628, kCloseY = 22;       // closebtn
constexpr int kBoxYesX = 305, kBoxYesY = 160;    // the cancel question's Yes (No to its right)

TEST_F(InstallerOnXvfb, LanguageSwitchWithTheCombo) {
  StartInstaller();
  EXPECT_EQ(GeometryOf(window_).height, 360);
  ClickIn(window_, kSettingX, kSettingY);
  ASSERT_TRUE(WaitFor([&] { return GeometryOf(window_).height == 560; }));
  // The folder the reference pictures show, typed over the redirected one.
  ClickIn(window_, kPathX, kPathY);
  test_support::PressKeys({"ctrl+a"});
  RunTool({"xdotool", "type", "--delay", "20", "/opt/Orvane"});
  // The list opens with a click; the keyboard walks it: Japanese is one below English, Arabic
  // seven below Japanese.
  ClickIn(window_, kComboX, kComboY);
  test_support::PressKeys({"Down", "Return"});
  EXPECT_TRUE(WaitFor([&] { return CollectorSaw("ChangeLanguageToJapanese"); }));
  std::string message;
  EXPECT_TRUE(ShowsReference("settings_Japanese", &message)) << message;
  ClickIn(window_, kComboX, kComboY);
  test_support::PressKeys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  EXPECT_TRUE(WaitFor([&] { return CollectorSaw("ChangeLanguageToArabic"); }));
  EXPECT_TRUE(ShowsReference("settings_Arabic", &message)) << message;
}

// After the user copied text the installer owns the clipboard, and any client may ask for it on
// behalf of a window of its choosing. Naming one that does not exist makes the server refuse the
// answer: the installer logs that and goes on serving the next request.
TEST_F(InstallerOnXvfb, ClipboardRequestForAWindowThatDoesNotExistLeavesTheInstallerRunning) {
  StartInstaller();
  ClickIn(window_, kSettingX, kSettingY);
  ASSERT_TRUE(WaitFor([&] { return GeometryOf(window_).height == 560; }));
  ClickIn(window_, kPathX, kPathY);
  test_support::PressKeys({"ctrl+a", "ctrl+c"});
  const std::string folder = system_->root() + "/opt/Orvane";
  ASSERT_TRUE(WaitFor([&] { return test_support::ReadClipboard() == folder; }));
  // The request of a window that exists, sent after it, is still answered.
  EXPECT_EQ(test_support::ReadClipboard(true), folder);
  EXPECT_TRUE(Running());
  EXPECT_TRUE(WaitFor([&] {
    return DiagnosticLog().find(" [X Error]: X error 3 (BadWindow") != std::string::npos;
  })) << DiagnosticLog();
}

// Without its display the installer has nothing left to show: it ends, with 0 as on every path.
TEST_F(InstallerOnXvfb, LosingTheDisplayEndsWithZero) {
  StartInstaller();
  display_.reset();
  EXPECT_EQ(InstallerExit(), 0);
  EXPECT_NE(DiagnosticLog().find(" [X Error]: lost the connection to the X display :"),
            std::string::npos)
      << DiagnosticLog();
}

TEST_F(InstallerOnXvfb, MessageBoxFromASecondThreadCleansUpThroughTheMainLoop) {
  const std::string work = WorkFolder();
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
  ChildProcess second({INSTALLER_EXECUTABLE}, reports_.environment());
  const int status = second.wait(15000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(WaitFor([&] { return !Search("LUMAREST_UI_Frame").empty(); }));
}

// A double click starts two at once: the second waits for the first's window, brings it
// forward and ends with 0, so one window is left. The test holds the start-up lock first: while
// it does, neither start shows a window, so the second cannot find the first's by luck.
TEST_F(InstallerOnXvfb, TwoStartsAtOnceLeaveOneWindow) {
  const std::string lockFolder = system_->root() + "/var/lib/lumarest/tmp/lumarest-startup.0";
  // The folders as the installer makes them: root's temporary folder and the lock's, private.
  std::filesystem::create_directories(lockFolder);
  for (const std::string& folder : {lockFolder, system_->root() + "/var/lib/lumarest/tmp"})
    chmod(folder.c_str(), 0700);
  const int lock = open((lockFolder + "/0.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  std::vector<std::unique_ptr<ChildProcess>> starts;
  for (int i = 0; i < 2; ++i)
    starts.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{INSTALLER_EXECUTABLE},
                                                    reports_.environment()));
  std::vector<int> statuses(starts.size(), -1);
  const auto ended = [&] {
    for (std::size_t i = 0; i < starts.size(); ++i)
      if (statuses[i] == -1) statuses[i] = starts[i]->wait(0);
    return std::count_if(statuses.begin(), statuses.end(), [](int s) { return s != -1; });
  };
  EXPECT_FALSE(WaitFor([&] { return !Search("LUMAREST_UI_Frame").empty() || ended() > 0; }, 3000))
      << "a start went past the lock";
  close(lock);

  ASSERT_TRUE(WaitFor([&] { return ended() > 0; }, 60000)) << "both starts kept running";
  ASSERT_TRUE(Painted());
  EXPECT_FALSE(WaitFor([&] { return ended() > 1; }, 2000)) << "no start kept running";
  for (int status : statuses) {
    if (status != -1) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  std::istringstream windows(
      RunTool({"xdotool", "search", "--onlyvisible", "--class", "LUMAREST_UI_Frame"}));
  int count = 0;
  for (std::string line; std::getline(windows, line);) count += !line.empty();
  EXPECT_EQ(count, 1);
}

// Yes sends its event at once and ends the process. A collector that never answers (and holds
// the events queued before) delays that end by the usage reporter's drain limit at most.
TEST_F(InstallerOnXvfb, CloseButtonAsksAndYesEndsTheProcess) {
  for (const bool collectorAnswers : {true, false}) {
    SCOPED_TRACE(collectorAnswers ? "collector answers" : "collector never answers");
    standIn_->clearRequests();
    standIn_->setBehaviour("/collect", collectorAnswers ? "normal" : "slow",
                           collectorAnswers ? 0 : 3600);
    StartInstaller();
    ASSERT_TRUE(WaitFor([&] { return CollectorSaw("ea="); }));
    ClickIn(window_, kCloseX, kCloseY);
    ASSERT_TRUE(Painted("MESSAGEBOX_UI_Frame", "messagebox_cancel.png"));
    ClickIn(Search("MESSAGEBOX_UI_Frame"), kBoxYesX, kBoxYesY);
    const auto clicked = std::chrono::steady_clock::now();
    EXPECT_EQ(InstallerExit(CUserLog::kDrainLimitMs + 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - clicked,
              std::chrono::milliseconds(CUserLog::kDrainLimitMs + 2000));
    if (collectorAnswers) {
      EXPECT_TRUE(CollectorSaw("ea=Close"));
    }
  }
}

TEST_F(InstallerOnXvfb, AltF4QuitsWithoutAsking) {
  display_->StartWindowManager();
  StartInstaller();
  RunTool({"xdotool", "windowactivate", "--sync", window_});
  test_support::PressKeys({"alt+F4"});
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

TEST_F(InstallerOnXvfb, DrawsAtTheDesktopsScaleFromXftDpi) {
  display_.reset();  // a screen the window fits on at twice the size
  display_ = std::make_unique<test_support::XvfbDisplay>("1920x1080x24");
  test_support::TempDir dir;
  test_support::WriteFile(dir.file("resources"), "Xft.dpi: 192\n");
  ChildProcess xrdb({"xrdb", "-nocpp", "-merge", dir.file("resources")});
  ASSERT_EQ(xrdb.wait(10000), 0);
  StartInstaller();
  const test_support::Geometry geometry = GeometryOf(window_);
  EXPECT_EQ(geometry.width, 1300);
  EXPECT_EQ(geometry.height, 720);
  ASSERT_TRUE(Painted("LUMAREST_UI_Frame", "setup_2x.png"));
  auto picture = uikit::Image::LoadPngFile(std::string(TEST_OUTPUT) + "/setup_2x.png");
  ASSERT_TRUE(picture);
  std::string message;
  EXPECT_TRUE(ui_test::MatchesReference(*picture, "setup_English@2x", &message)) << message;
}

TEST(InstallerWithoutDisplay, SaysSoAndEndsWithZero) {
  test_support::RedirectedSystem system;
  test_support::SanitizerReports reports;
  unsetenv("DISPLAY");
  ChildProcess installer({INSTALLER_EXECUTABLE}, reports.environment());
  const int status = installer.wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reports.text(), "");
}

}  // namespace

namespace {

// Started by a user (not root, no redirected system root), the installer asks pkexec to run it
// again with its arguments and the display; when that is declined it ends with 0 and shows
// nothing. A pkexec of our own stands in for polkit and records how it was called. The user runs
// a copy of the installer (and its web-log library) that it can reach.
TEST(InstallerElevation, AsksPkexecAndEndsWithZeroWhenDeclined) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("running the installer as another user needs root");
  test_support::FolderForOtherUser dir;
  const std::string installer = dir.copy(INSTALLER_EXECUTABLE);
  dir.copy(WEBLOG_LIBRARY);
  const std::string record = dir.file("pkexec.args");
  test_support::WriteFile(dir.file("pkexec"),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + "\"\nexit 126\n");
  chmod(dir.file("pkexec").c_str(), 0755);
  const std::string user = std::to_string(test_support::kOtherUser);
  test_support::SanitizerReports reports;
  ChildProcess elevating({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "env",
                          "-u", "LUMAREST_SYSTEM_ROOT", "PATH=" + dir.path() + ":/usr/bin:/bin",
                          "LD_LIBRARY_PATH=" + dir.path(), "DISPLAY=:77",
                          "XAUTHORITY=/home/someone/.Xauthority", installer, "debug"},
                         reports.environment());
  const int status = elevating.wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reports.text(), "");
  EXPECT_EQ(test_support::ReadFile(record),
            "env\nDISPLAY=:77\nXAUTHORITY=/home/someone/.Xauthority\n" + installer + "\ndebug\n");
}

// Root started for a user: "debug" shows standard output in a terminal that runs as that user,
// never as root (a terminal offers a shell), and the settings the user could have passed are
// dropped, with a line saying which. A stand-in terminal records who runs it and what it shows;
// without a display the installer ends before it touches anything of the system.
TEST(InstallerElevation, DebugTerminalRunsAsTheUserAndUserSettingsAreDropped) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("acting for user 65534 needs root");
  test_support::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string record = dir.file("terminal.record");
  test_support::WriteFile(
      dir.file("x-terminal-emulator"),
      "#!/bin/sh\n[ \"$1\" = -e ] && shift\n{ id -u; \"$@\"; echo \"exit $?\"; } >\"" + record +
          "\" 2>&1\n");
  chmod(dir.file("x-terminal-emulator").c_str(), 0755);
  ChildProcess installer(
      {"sh", "-c", "unset DISPLAY; exec \"$0\" debug >/dev/null", INSTALLER_EXECUTABLE},
      {"PKEXEC_UID=65534", "PATH=" + dir.path() + ":/usr/bin:/bin",
       "LUMAREST_SYSTEM_ROOT=" + dir.file("elsewhere"),
       "INSTALLER_SERVICE_BASE=http://127.0.0.1:9/"});
  const int status = installer.wait(30000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(WaitFor([&] {
    return test_support::ReadFile(record).find("exit ") != std::string::npos;
  })) << test_support::ReadFile(record);
  const std::string shown = test_support::ReadFile(record);
  EXPECT_EQ(shown.substr(0, shown.find('\n')), "65534");
  const std::size_t line = shown.find("Elevated run, settings from the environment ignored: ");
  ASSERT_NE(line, std::string::npos) << shown;
  const std::string names = shown.substr(line, shown.find('\n', line) - line);
  EXPECT_NE(names.find("LUMAREST_SYSTEM_ROOT"), std::string::npos) << names;
  EXPECT_NE(names.find("INSTALLER_SERVICE_BASE"), std::string::npos) << names;
  EXPECT_NE(shown.find("exit 0"), std::string::npos) << shown;
}

}  // namespace
