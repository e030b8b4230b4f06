// The real installer end to end: its own Xvfb display, real clicks and keys through xdotool,
// the maker's side on loopback (stand-in + nginx serving the signed sample setup), and nothing
// looked at but what shows from outside: windows by class, the diagnostic log, the requests the
// services received, the registry store, the installation folder and the process table.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "product_services.h"
#include "squid_proxy.h"
#include "test_support.h"
#include "x11_session.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::ClickIn;
using test_support::FindWindow;
using test_support::PressKeys;
using test_support::ServiceFault;
using test_support::WaitFor;

constexpr char kMainWindow[] = "LUMAREST_UI_Frame";
constexpr char kMessageBox[] = "MESSAGEBOX_UI_Frame";
constexpr char kSplash[] = "CALIENTWND_UI_Frame";
constexpr char kProductWindow[] = "LumarestStudioWindow";

// Layout positions (window coordinates) of the shipped skin.
constexpr int kInstallX = 325, kInstallY = 266;  // install_btn; start_app sits at the same place
constexpr int kLicenceX = 38, kLicenceY = 326;   // license_checkbox
constexpr int kSettingX = 560, kSettingY = 326;  // install_setting
constexpr int kComboX = 320, kComboY = 402;      // language_combox, on the settings panel
constexpr int kPathX = 350, kPathY = 450;        // install_file_path_edit, below it
constexpr int kCloseX = 628, kCloseY = 22;       // closebtn
constexpr int kBoxYesX = 305, kBoxNoX = 425, kBoxButtonY = 160;  // btn_yes, btn_no
constexpr int kBoxCloseX = 478, kBoxCloseY = 22;                 // a message box's closebtn

// text_fail_advice's link, which the English text wraps to the start of its second line.
constexpr int kAdviceLinkX = 100, kAdviceLinkY = 327;

// Under a loaded machine a whole installation (download, setup, splash) takes a while.
constexpr int kRoadMs = 180000;

std::string FormValue(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = body.rfind("&" + key) != std::string::npos ? body.rfind("&" + key) + 1
                   : body.compare(0, key.size(), key) == 0    ? 0
                                                              : std::string::npos;
  if (at == std::string::npos) return {};
  std::string raw = body.substr(at + key.size(), body.find('&', at) - at - key.size());
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      value += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size()) {
      value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

// The ids of a process's "Uid:" or "Gid:" status line: real, effective, saved, file system.
std::vector<unsigned> StatusIds(pid_t pid, const std::string& name) {
  std::istringstream status(test_support::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::vector<unsigned> ids;
    for (unsigned id = 0; fields >> id;) ids.push_back(id);
    return ids;
  }
  return {};
}

struct Hit {
  std::string category, action, label;
  std::map<std::string, std::string> dimensions;  // cd1 .. cd7
};

class InstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<test_support::XvfbDisplay>();
    system_ = std::make_unique<test_support::RedirectedSystem>();
    setenv("LANGUAGE", "en_US", 1);
  }
  void TearDown() override {
    installer_.reset();
    for (pid_t pid : test_support::ProcessesRunningFrom(system_->root())) kill(pid, SIGKILL);
    EXPECT_EQ(reports_.text(), "");
    services_.reset();
    system_.reset();
    display_.reset();
    unsetenv("LANGUAGE");
  }

  // crawl: the setup comes slowly enough to interrupt its download.
  void StartServices(ServiceFault fault = ServiceFault::kNone, bool crawl = false) {
    test_support::ServiceOptions options;
    options.fault = fault;
    options.crawl = crawl;
    options.processName = processName_;
    services_ = std::make_unique<test_support::ProductServices>(
        test_support::SampleProduct{SAMPLE_SIGNED_SETUP, SAMPLE_UNSIGNED_SETUP}, options);
  }

  // The services' settings, and where sanitizer reports go.
  std::vector<std::string> InstallerEnvironment() const {
    std::vector<std::string> environment = services_->environment();
    const auto sanitizerSettings = reports_.environment();
    environment.insert(environment.end(), sanitizerSettings.begin(), sanitizerSettings.end());
    return environment;
  }

  // Starts the installer (in front of its argv: a wrapper such as unshare) and waits for its
  // painted window.
  void StartInstaller(std::vector<std::string> extraEnvironment = {},
                      std::vector<std::string> wrapper = {},
                      const std::string& executable = INSTALLER_EXECUTABLE) {
    // The test's own settings first: of two of the same name, the first counts.
    std::vector<std::string> environment = extraEnvironment;
    const auto defaults = InstallerEnvironment();
    environment.insert(environment.end(), defaults.begin(), defaults.end());
    // The sample setup's own pace; a test of the time-out sets a longer one.
    environment.push_back("LUMAREST_SAMPLE_SETUP_MS=1000");
    wrapper.push_back(executable);
    installer_ = std::make_unique<ChildProcess>(wrapper, environment);
    ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("setup"), 60000))
        << "the installer's window did not appear";
    window_ = FindWindow(kMainWindow);
    ASSERT_FALSE(window_.empty());
  }

  std::string Picture(const std::string& name) const {
    return std::string(TEST_OUTPUT) + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name + ".png";
  }

  // Install refuses while a process of the product's name runs anywhere on the machine, so the
  // click waits for there to be none.
  void ClickInstall() {
    EXPECT_TRUE(WaitFor([&] { return !test_support::ProcessNamedRunning(processName_); }, kRoadMs))
        << "a process named " << processName_ << " keeps running";
    ClickIn(window_, kInstallX, kInstallY);
  }
  void ClickStart() { ClickIn(window_, kInstallX, kInstallY); }

  // Hits the collector received, in order.
  std::vector<Hit> Hits() const {
    std::vector<Hit> hits;
    for (const auto& request : services_->standIn().requests("/collect")) {
      Hit hit{FormValue(request.body, "ec"),
              FormValue(request.body, "ea"),
              FormValue(request.body, "el"),
              {}};
      for (int i = 1; i <= 7; ++i) {
        const std::string name = "cd" + std::to_string(i);
        hit.dimensions[name] = FormValue(request.body, name);
      }
      hits.push_back(hit);
    }
    return hits;
  }
  // Hits of the action, with the label when one is given.
  std::size_t HitCount(const std::string& action,
                       const std::optional<std::string>& label = std::nullopt) const {
    const auto hits = Hits();
    return std::count_if(hits.begin(), hits.end(), [&](const Hit& hit) {
      return hit.action == action && (!label || hit.label == *label);
    });
  }
  bool HitSeen(const std::string& action,
               const std::optional<std::string>& label = std::nullopt) const {
    return HitCount(action, label) > 0;
  }
  std::vector<test_support::RecordedRequest> FailureReports() const {
    return services_->standIn().requests("/api/exception/send");
  }

  bool MessageBoxShown() const { return !FindWindow(kMessageBox).empty(); }
  // What went on, for a failure message: the hits and the diagnostic log (a message box is saved
  // as a picture beside the test).
  std::string Story() const {
    std::string story = "hits:";
    for (const Hit& hit : Hits()) story += " " + hit.category + "/" + hit.action + "/" + hit.label;
    if (MessageBoxShown()) {
      test_support::WaitPainted(WINDOW_GRAB, kMessageBox, Picture("unexpected-box"));
      story += "\na message box is up: " + Picture("unexpected-box");
    }
    return story + "\nlog:\n" + LogText();
  }
  bool Ended() const { return kill(installer_->pid(), 0) != 0 || installer_->wait(0) != -1; }

  int InstallerExit(int timeoutMs = 60000) {
    const int status = installer_->wait(timeoutMs);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The folders of the run under the redirected system root.
  std::string WorkFolder() const {
    return system_->root() + "/var/lib/lumarest/tmp/LumarestStudio_x64";  // root's temporary folder
  }
  std::string SetupName() const {
    return "LumarestStudio_x64" + services_->softwareVersion() + ".exe";
  }
  std::string DownloadPath() const { return WorkFolder() + "/" + SetupName(); }
  std::string LogText() const { return test_support::ReadFile(DownloadPath() + ".log"); }
  // The product setup's own log, which /LOG puts beside the download.
  std::string SetupLogText() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(WorkFolder(), error)) {
      if (entry.path().filename().string().rfind("Lumarest Studio_Setup_", 0) == 0)
        text += test_support::ReadFile(entry.path());
    }
    return text;
  }
  std::string InstalledProduct() const {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(system_->root() + "/opt", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename() == processName_) return it->path().string();
    }
    return {};
  }

  // The failure page of a first run whose box was closed.
  void AwaitFailurePage() {
    ASSERT_TRUE(WaitFor([&] { return HitSeen("8.DownFail", "First"); }, 30000)) << Story();
    EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("failed")));
  }
  // Try again on the failure page: this second run downloads, installs and ends on the finish
  // page.
  void TryAgainAndFinish() {
    ClickIn(window_, kInstallX, kInstallY);  // start_app, now Try again
    ASSERT_TRUE(
        WaitFor([&] { return HitSeen("6.ProgramFinsh", "Retry") || MessageBoxShown(); }, kRoadMs))
        << Story();
    EXPECT_FALSE(MessageBoxShown()) << Story();
    EXPECT_TRUE(HitSeen("8-1.ClickTryAgain", "First"));
    EXPECT_TRUE(HitSeen("4.DownFinsh", "Retry"));
    EXPECT_FALSE(InstalledProduct().empty());
    EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("finished")));
  }

  // Alt+F4 on the main window: the installer reports the close and ends with 0 at once.
  void QuitWithAltF4() {
    test_support::RunTool({"xdotool", "windowactivate", "--sync", window_});
    PressKeys({"alt+F4"});
    EXPECT_EQ(InstallerExit(10000), 0) << Story();
    EXPECT_TRUE(HitSeen("Close", ""));
  }

  void InstallWithAWrongDigest(std::vector<std::string> extraEnvironment = {});
  std::size_t KillMidDownloadAndInstallAgain(const std::function<bool()>& killNow);

  // The product of this test, named after the test's process so that tests run side by side
  // (short enough for the kernel's 15-character process name).
  const std::string processName_ = "Studio" + std::to_string(getpid());
  test_support::SanitizerReports reports_;
  std::unique_ptr<test_support::XvfbDisplay> display_;
  std::unique_ptr<test_support::RedirectedSystem> system_;
  std::unique_ptr<test_support::ProductServices> services_;
  std::unique_ptr<ChildProcess> installer_;
  std::string window_;
};

// The lines appear in the log in this order (each after the one before).
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t from = 0;
  for (const std::string& line : lines) {
    const std::size_t at = text.find(line, from);
    EXPECT_NE(at, std::string::npos) << "'" << line << "' missing or out of order in:\n" << text;
    if (at != std::string::npos) from = at + line.size();
  }
}

TEST_F(InstallerEndToEnd, HappyRoadInstallsStartsTheProductAndEnds) {
  StartServices();
  StartInstaller();
  // A folder and a language that are not the setup's own defaults, chosen on the settings panel.
  const std::string folder = system_->root() + "/srv/Studio Apps";
  ClickIn(window_, kSettingX, kSettingY);
  ASSERT_TRUE(WaitFor([&] { return test_support::GeometryOf(window_).height == 560; }));
  ClickIn(window_, kComboX, kComboY);
  PressKeys({"Down", "Down", "Down", "Down", "Return"});  // Deutsch, four below English
  ASSERT_TRUE(WaitFor([&] { return HitSeen("LanguageSetting", "ChangeLanguageToGerman"); }))
      << Story();
  ClickIn(window_, kPathX, kPathY);
  PressKeys({"ctrl+a", "BackSpace"});
  test_support::TypeText(folder);
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("3.Downloading..."); }, 60000)) << Story();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("installing")));
  ASSERT_TRUE(WaitFor([&] { return HitSeen("6.ProgramFinsh") || MessageBoxShown(); }, kRoadMs))
      << Story();
  ASSERT_FALSE(MessageBoxShown()) << Story();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("finished")));

  // The setup was told the folder and the language, and the product is where it was told.
  const std::string installed = folder + "/Lumarest Studio";
  const std::string setupLog = SetupLogText();
  EXPECT_NE(setupLog.find("   Dest folder: " + installed + "\n"), std::string::npos) << setupLog;
  EXPECT_NE(setupLog.find("   Language: de\n"), std::string::npos) << setupLog;
  const std::string product = installed + "/" + processName_;
  ASSERT_TRUE(fs::is_regular_file(product)) << "the product is not in the installation folder";
  EXPECT_EQ(InstalledProduct(), "") << "a product under the default folder";
  EXPECT_TRUE(FailureReports().empty());

  ClickStart();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kSplash, Picture("splash")));
  ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kProductWindow, Picture("product"), 60000));
  EXPECT_EQ(InstallerExit(), 0);
  EXPECT_TRUE(HitSeen("9.StartWindow"));

  // Usage events along the road, in order, each with its dimensions.
  std::vector<std::string> road;
  for (const Hit& hit : Hits()) {
    if (hit.category != "Download") continue;
    road.push_back(hit.action);
    EXPECT_FALSE(hit.dimensions.at("cd1").empty()) << hit.action << ": no program version";
    EXPECT_EQ(hit.dimensions.at("cd4"), "Lumarest Studio") << hit.action;
  }
  EXPECT_TRUE(HitSeen("SetLanguage", "German")) << Story();
  EXPECT_TRUE(HitSeen("SetPath"));
  const std::vector<std::string> expected = {"1.Launch",     "2.DownStart",      "3.Downloading...",
                                             "4.DownFinsh",  "5.ProgramInstall", "6.ProgramFinsh",
                                             "9.StartWindow"};
  std::vector<std::string> seen;
  for (const std::string& action : road)
    if (std::find(expected.begin(), expected.end(), action) != expected.end())
      seen.push_back(action);
  EXPECT_EQ(seen, expected);

  ExpectInOrder(LogText(), {" Speed-Test Totally Take ", " Download Totally Takes about ",
                            " Install Totally Take "});
  // The machine profile goes once per machine: its mark is in the machine hive.
  bool marked = false;
  for (const auto& entry : fs::recursive_directory_iterator(system_->root())) {
    if (entry.is_regular_file() &&
        test_support::ReadFile(entry.path()).find("GA_PC") != std::string::npos)
      marked = true;
  }
  EXPECT_TRUE(marked);
  // Only the product is left running from the run's folders (no setup, no installer).
  const auto left = test_support::ProcessesRunningFrom(system_->root());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(left[0]) + "/exe").string(), product);
}

// pkexec keeps the invoker's umask, and with 000 the folders root makes would be anyone's to
// change. Whatever the umask, the installed folders are 0755.
TEST_F(InstallerEndToEnd, InstalledFoldersAre0755UnderAnOpenUmask) {
  StartServices();
  StartInstaller({}, {"sh", "-c", "umask 000; exec \"$0\""});
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("6.ProgramFinsh") || MessageBoxShown(); }, kRoadMs))
      << Story();
  int folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(system_->root() + "/opt")) {
    if (!entry.is_directory() || entry.is_symlink()) continue;
    ++folders;
    EXPECT_EQ(fs::status(entry.path()).permissions(), fs::perms(0755)) << entry.path();
  }
  EXPECT_GE(folders, 2);  // Orvane and the product's folder
  EXPECT_FALSE(InstalledProduct().empty()) << Story();
}

// Root installing for a user (PKEXEC_UID, as pkexec starts it). An unsigned setup is reported and
// refused with box 7, which clears it; the failure page's package link opens the browser as the
// user. Once the maker serves the signed setup, Try again installs it and the product runs as the
// user.
TEST_F(InstallerEndToEnd, UnsignedSetupIsRefusedAndClearedThenTryAgainInstallsForTheUser) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("acting for another user needs root");
  using test_support::kOtherUser;
  const passwd* user = getpwuid(kOtherUser);
  ASSERT_NE(user, nullptr);
  // What the user runs must be theirs to reach: the browser's stand-in, which writes down who ran
  // it and what it was given, and the product under the system root, which lies in the same
  // scratch place.
  const test_support::FolderForOtherUser programs;
  chmod(system_->root().c_str(), 0755);
  const std::string opener = programs.file("xdg-open");
  test_support::WriteFile(opener,
                          "#!/bin/sh\n{ id -u; printf '%s\\n' \"$@\"; } >\"$0.part\" && "
                          "mv \"$0.part\" \"$0.ran\"\n");
  chmod(opener.c_str(), 0755);
  StartServices(ServiceFault::kSignature);
  StartInstaller({"PKEXEC_UID=" + std::to_string(kOtherUser),
                  "PATH=" + programs.path() + ":" + std::getenv("PATH")},
                 {}, ELEVATED_INSTALLER_EXECUTABLE);
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(); }, kRoadMs)) << Story();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox, Picture("box")));
  // One report: the signature failed, of a configuration from the server.
  ASSERT_TRUE(WaitFor([&] { return !FailureReports().empty(); }, 30000)) << Story();
  EXPECT_EQ(FailureReports()[0].body, "pid=188&type=2&exception_code=Hash_Check_Fail_Cfg1");
  EXPECT_TRUE(WaitFor([&] { return HitSeen("DownloaderFailed", "-5"); })) << Story();
  EXPECT_TRUE(fs::exists(DownloadPath()));
  ClickIn(FindWindow(kMessageBox), kBoxCloseX, kBoxCloseY);
  // Message 1028 clears the download.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(DownloadPath()); }, 30000));
  EXPECT_TRUE(InstalledProduct().empty());
  AwaitFailurePage();

  ClickIn(window_, kAdviceLinkX, kAdviceLinkY);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(opener + ".ran"); })) << Story();
  EXPECT_EQ(test_support::ReadFile(opener + ".ran"),
            std::to_string(kOtherUser) + "\n" + services_->setupUrl() + "\n");
  EXPECT_TRUE(WaitFor([&] { return HitSeen("8-2.ClickInstallLink", "First"); })) << Story();

  services_->mend();
  TryAgainAndFinish();
  EXPECT_EQ(FailureReports().size(), 1u);
  // The setup, root's too, kept to the redirected system.
  EXPECT_TRUE(
      fs::exists(system_->root() + "/usr/local/share/applications/lumarest-studio.desktop"));
  ClickStart();
  ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kProductWindow, Picture("product"), 60000));
  EXPECT_EQ(InstallerExit(), 0);
  const auto left = test_support::ProcessesRunningFrom(system_->root());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(StatusIds(left[0], "Uid"), std::vector<unsigned>(4, kOtherUser));
  EXPECT_EQ(StatusIds(left[0], "Gid"), std::vector<unsigned>(4, user->pw_gid));
}

// The configured digest is wrong and the signature good: the setup installs and a failure report
// goes out.
void InstallerEndToEnd::InstallWithAWrongDigest(std::vector<std::string> extraEnvironment) {
  StartServices(ServiceFault::kDigest);
  StartInstaller(std::move(extraEnvironment));
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("6.ProgramFinsh") || MessageBoxShown(); }, kRoadMs))
      << Story();
  EXPECT_FALSE(MessageBoxShown()) << Story();
  EXPECT_FALSE(InstalledProduct().empty());
  ASSERT_TRUE(WaitFor([&] { return !FailureReports().empty(); }, 30000));
}

TEST_F(InstallerEndToEnd, WrongDigestWithAGoodSignatureIsReportedAndInstalled) {
  InstallWithAWrongDigest();
}

TEST_F(InstallerEndToEnd, StalledDownloadEndsInTheInterruptedBoxAndTryAgainInstalls) {
  StartServices(ServiceFault::kStall);
  StartInstaller();
  const auto clicked = std::chrono::steady_clock::now();  // before the download began
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(); }, kRoadMs)) << Story();
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30));
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox, Picture("box")));
  EXPECT_TRUE(WaitFor([&] { return HitSeen("DownloaderFailed", "-3"); }, 30000)) << Story();
  ClickIn(FindWindow(kMessageBox), kBoxCloseX, kBoxCloseY);
  AwaitFailurePage();
  services_->mend();
  TryAgainAndFinish();
  // The run has ended, so closing quits without asking.
  ClickIn(window_, kCloseX, kCloseY);
  EXPECT_EQ(InstallerExit(), 0);
}

TEST_F(InstallerEndToEnd, SetupOutlastingTheWaitEndsInTheTimeOutBox) {
  StartServices();
  StartInstaller({"LUMAREST_INSTALLER_WAIT_PASSES=2", "LUMAREST_INSTALLER_PASS_MS=200",
                  "LUMAREST_SAMPLE_SETUP_MS=120000"});
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(); }, kRoadMs)) << Story();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox, Picture("box")));
  EXPECT_TRUE(WaitFor([&] { return HitSeen("InstallFailed"); }, 30000));
  EXPECT_FALSE(HitSeen("6.ProgramFinsh"));
  // The setup ran, from the work folder, and is still running: it outlasted the wait, which a
  // setup that never started (the same box) would not have.
  const std::string log = LogText();
  EXPECT_NE(log.find(" Cmd nWaitSeconds timed out: 2\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(" Setup could not be started"), std::string::npos) << log;
  const auto setups = test_support::ProcessesRunningFrom(WorkFolder());
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(setups[0]) + "/exe"), DownloadPath());
}

TEST_F(InstallerEndToEnd, NetworkLostMidDownloadEndsInTheNetworkBoxAndTryAgainInstalls) {
  // This test process, and what it starts from now on, moves to a network namespace of its own:
  // a loopback for the services and a pair of linked interfaces, so the machine counts as on line
  // until they go down. The display's socket is a file, reachable from any namespace.
  if (unshare(CLONE_NEWNET) != 0) TEST_NOT_PERMITTED_HERE("cannot make a network namespace");
  const auto connect = [] {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          {"ip", "link", "add", "wire0", "type", "veth", "peer", "name", "wire1"},
          {"ip", "addr", "add", "192.0.2.1/24", "dev", "wire0"},
          {"ip", "link", "set", "wire1", "up"},
          {"ip", "link", "set", "wire0", "up"}}) {
      ChildProcess ip(command);
      const int status = ip.wait(30000);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[1] << " " << command[2];
    }
  };
  ASSERT_NO_FATAL_FAILURE(connect());
  StartServices(ServiceFault::kNone, /*crawl=*/true);
  StartInstaller();
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("3.Downloading..."); }, 60000)) << Story();
  test_support::RunTool({"ip", "link", "del", "wire0"});
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(); }, kRoadMs)) << Story();
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox, Picture("box")));
  EXPECT_TRUE(WaitFor([&] { return HitSeen("DownloaderFailed", "-2"); }, 30000)) << Story();
  EXPECT_TRUE(InstalledProduct().empty());
  ClickIn(FindWindow(kMessageBox), kBoxCloseX, kBoxCloseY);
  AwaitFailurePage();
  ASSERT_NO_FATAL_FAILURE(connect());
  TryAgainAndFinish();
}

// Behind a proxy that wants credentials, every address the installer opens goes through it: the
// configuration and usage service, the speed test and the download (HTTPS, tunnelled), the
// analytics collector and the failure report (the configured digest is wrong, so one is sent).
// The proxy's password never reaches the log.
TEST_F(InstallerEndToEnd, EveryAddressGoesThroughTheUsersAuthenticatedProxy) {
  test_support::SquidProxy squid;
  ASSERT_NO_FATAL_FAILURE(
      InstallWithAWrongDigest({"http_proxy=" + squid.address(), "https_proxy=" + squid.address()}));
  const std::string setup = services_->setupUrl();
  const std::string setupHost = setup.substr(8, setup.find('/', 8) - 8);
  const auto carried = [&](const std::string& part) {
    for (const auto& request : squid.accessLog())
      if (request.url.find(part) != std::string::npos &&
          request.user == test_support::SquidProxy::kUser && request.status != 407)
        return true;
    return false;
  };
  for (const std::string& part :
       {std::string("/QueryDownloader"), std::string("/downloads/service/softwarelog.txt"),
        std::string("/collect"), std::string("/api/exception/send"), setupHost})
    EXPECT_TRUE(WaitFor([&] { return carried(part); })) << part;
  EXPECT_NE(LogText().find(" (environment)"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find(test_support::SquidProxy::kPassword), std::string::npos) << LogText();
}

TEST_F(InstallerEndToEnd, SetupBesideTheInstallerIsUsedWithoutDownloading) {
  StartServices();
  // The first address, without a speed test, so that any request for the setup is a download.
  services_->standIn().updateSettings(R"({"product": {"Downloader_type": "1"}})");
  test_support::TempDir beside;
  const std::string installer = beside.file("lumarest-installer");
  fs::copy_file(INSTALLER_EXECUTABLE, installer);
  fs::copy_file(SAMPLE_SIGNED_SETUP, beside.file(SetupName()));
  StartInstaller({}, {}, installer);
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("6.ProgramFinsh") || MessageBoxShown(); }, kRoadMs))
      << Story();
  EXPECT_FALSE(MessageBoxShown()) << Story();
  EXPECT_FALSE(InstalledProduct().empty());
  EXPECT_NE(LogText().find(" Local Package Used: "), std::string::npos) << LogText();
  for (const auto& record : services_->nginx().accessLog())
    ADD_FAILURE() << "downloaded: " << record.method << " " << record.uri << " " << record.range;
  EXPECT_TRUE(FailureReports().empty());
}

TEST_F(InstallerEndToEnd, CancelQuestionNoReturnsYesEnds) {
  StartServices();
  StartInstaller();
  ClickIn(window_, kCloseX, kCloseY);
  ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox));
  ClickIn(FindWindow(kMessageBox), kBoxNoX, kBoxButtonY);
  ASSERT_TRUE(WaitFor([&] { return !MessageBoxShown(); }));
  EXPECT_FALSE(Ended());
  EXPECT_EQ(FindWindow(kMainWindow), window_);
  ClickIn(window_, kCloseX, kCloseY);
  ASSERT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMessageBox));
  ClickIn(FindWindow(kMessageBox), kBoxYesX, kBoxButtonY);
  EXPECT_EQ(InstallerExit(), 0);
}

// The running page has no close button; Alt+F4 quits without asking. In the middle of a download
// the installer ends at once, its download with it, and what it fetched is not recorded as
// checked, so a later run does not trust it.
TEST_F(InstallerEndToEnd, AltF4MidDownloadEndsAtOnceAndLeavesNothingTrusted) {
  display_->StartWindowManager();
  StartServices(ServiceFault::kNone, /*crawl=*/true);
  services_->standIn().updateSettings(R"({"product": {"Downloader_type": "1"}})");
  StartInstaller();
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(DownloadPath() + ".xml"); }, kRoadMs)) << Story();
  QuitWithAltF4();
  EXPECT_FALSE(HitSeen("4.DownFinsh")) << Story();
  EXPECT_FALSE(fs::exists(DownloadPath() + ".db"));
  EXPECT_TRUE(test_support::ProcessesRunningFrom(system_->root()).empty());
}

// Alt+F4 while the setup runs: the installer ends at once and leaves the maker's setup, and
// nothing else, to finish.
TEST_F(InstallerEndToEnd, AltF4WhileTheSetupRunsEndsAtOnceAndLeavesOnlyTheSetup) {
  display_->StartWindowManager();
  StartServices();
  StartInstaller({"LUMAREST_SAMPLE_SETUP_MS=120000"});
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("5.ProgramInstall") || MessageBoxShown(); }, kRoadMs))
      << Story();
  QuitWithAltF4();
  EXPECT_FALSE(HitSeen("6.ProgramFinsh")) << Story();
  const auto left = test_support::ProcessesRunningFrom(system_->root());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(left[0]) + "/exe"), DownloadPath());
}

TEST_F(InstallerEndToEnd, LicenceCheckBoxGatesInstall) {
  StartServices();
  StartInstaller();
  ClickIn(window_, kLicenceX, kLicenceY);  // untick
  ClickInstall();
  ClickIn(window_, kLicenceX, kLicenceY);  // tick again
  // The clicks are handled in order and their hits sent in order: once the tick's hit is in, the
  // Install click before it has had its effect, which must be none.
  EXPECT_TRUE(WaitFor([&] { return HitSeen("AgreeProxy"); })) << Story();
  EXPECT_TRUE(HitSeen("DisagreeTermsService"));
  EXPECT_FALSE(HitSeen("ClickInstall001"));
  EXPECT_FALSE(HitSeen("2.DownStart"));
  EXPECT_TRUE(services_->nginx().accessLog().empty());
  ClickInstall();
  ASSERT_TRUE(WaitFor([&] { return HitSeen("3.Downloading..."); }, 60000)) << Story();
  EXPECT_EQ(HitCount("ClickInstall001"), 1u);
  EXPECT_EQ(HitCount("2.DownStart"), 1u);
}

TEST_F(InstallerEndToEnd, KeyboardOnlyStartsTheInstallation) {
  StartServices();
  StartInstaller();
  test_support::RunTool({"xdotool", "windowfocus", "--sync", window_});
  // Focus order: minbtn, closebtn, install_btn, license_checkbox. Space clears the ticked box,
  // which disables Install (Tab then passes it by); Space ticks it again, Shift+Tab goes back to
  // Install and Space presses it.
  PressKeys({"Tab", "Tab", "Tab", "Tab", "space"});
  EXPECT_TRUE(test_support::WaitPainted(WINDOW_GRAB, kMainWindow, Picture("licence-cleared")));
  EXPECT_TRUE(WaitFor([&] { return HitSeen("DisagreeTermsService"); }));
  PressKeys({"space", "shift+Tab", "space"});
  EXPECT_TRUE(WaitFor([&] { return HitSeen("3.Downloading..."); }, 60000)) << Story();
}

TEST_F(InstallerEndToEnd, SecondInstanceBringsTheFirstForwardAndEnds) {
  StartServices();
  StartInstaller();
  ChildProcess second({INSTALLER_EXECUTABLE}, InstallerEnvironment());
  const int status = second.wait(60000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Ended());
  EXPECT_EQ(test_support::RunTool({"xdotool", "search", "--onlyvisible", "--class", kMainWindow}),
            window_ + "\n");
}

// What a task file says is there: of each range, from its StartPos to its DownloadedPos (to its
// end, EndPos included except for the last range, whose EndPos is the file's length, once
// finished). missing is -1 when the file cannot be read.
struct WrittenBytes {
  long long missing = -1, present = -1;
  std::vector<std::pair<long long, long long>> spans;  // [first, end) of each range's bytes
};

WrittenBytes TaskFileBytes(const std::string& taskFile) {
  const std::string text = test_support::ReadFile(taskFile);
  const auto number = [&](const std::string& within, const std::string& name) {
    const std::size_t at = within.find("<" + name + ">");
    return at == std::string::npos ? -1LL : std::atoll(within.c_str() + at + name.size() + 2);
  };
  const long long contentLength = number(text, "ContentLength");
  WrittenBytes written;
  if (contentLength <= 0) return written;
  written.missing = written.present = 0;
  for (std::size_t at = text.find("<Task>"); at != std::string::npos;
       at = text.find("<Task>", at + 1)) {
    const std::string task = text.substr(at, text.find("</Task>", at) - at);
    const long long start = number(task, "StartPos"), end = number(task, "EndPos"),
                    position = number(task, "DownloadedPos");
    const long long writeEnd = end == contentLength ? end : end + 1;
    const long long done = position == end ? writeEnd : position;
    written.missing += writeEnd - done;
    written.present += done - start;
    if (done > start) written.spans.emplace_back(start, done);
  }
  return written;
}

// Kills the installer with SIGKILL once killNow() says so, starts it again and lets it install.
// Answers the requests nginx had logged by the time the first run was gone.
std::size_t InstallerEndToEnd::KillMidDownloadAndInstallAgain(
    const std::function<bool()>& killNow) {
  StartServices(ServiceFault::kNone, /*crawl=*/true);
  // The first address without a speed test, whose test downloads would fetch ranges of their own.
  services_->standIn().updateSettings(R"({"product": {"Downloader_type": "1"}})");
  StartInstaller();
  ClickInstall();
  EXPECT_TRUE(WaitFor(killNow, kRoadMs)) << Story();
  installer_->kill(SIGKILL);
  installer_->wait(30000);
  // The kill came in the middle of the download: the setup never arrived whole, and its task file
  // is there for the next run.
  EXPECT_NE(test_support::ReadFile(DownloadPath()), test_support::ReadFile(SAMPLE_SIGNED_SETUP))
      << "the setup arrived whole before the kill";
  EXPECT_FALSE(HitSeen("4.DownFinsh")) << Story();
  EXPECT_TRUE(fs::exists(DownloadPath() + ".xml"));
  EXPECT_TRUE(InstalledProduct().empty()) << "the download was complete before the kill";
  // nginx logs the answers the killed run was receiving once it notices the closed connections.
  std::size_t requestsBefore = services_->nginx().accessLog().size();
  for (int second = 0; second < 30; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t now = services_->nginx().accessLog().size();
    if (now == requestsBefore) break;
    requestsBefore = now;
  }

  StartInstaller();
  ClickInstall();
  EXPECT_TRUE(WaitFor([&] { return HitSeen("6.ProgramFinsh") || MessageBoxShown(); }, kRoadMs))
      << Story();
  EXPECT_FALSE(MessageBoxShown()) << Story();
  EXPECT_FALSE(InstalledProduct().empty());
  EXPECT_TRUE(FailureReports().empty()) << "the setup was put together wrong";
  return requestsBefore;
}

// A run killed as soon as some ranges have arrived starts again and installs.
TEST_F(InstallerEndToEnd, KilledMidDownloadStartsAgainAndInstalls) {
  KillMidDownloadAndInstallAgain([&] {
    for (const auto& record : services_->nginx().accessLog())
      if (record.status == 206 && record.bodyBytes > 0) return true;
    return false;
  });
}

// Killed once its task file holds more than half of the setup, the installer's next start
// resumes from the task file: it fetches no more than the file said was missing.
TEST_F(InstallerEndToEnd, KilledMidDownloadResumesWithoutFetchingFinishedRangesAgain) {
  const long long setupSize = static_cast<long long>(fs::file_size(SAMPLE_SIGNED_SETUP));
  WrittenBytes atKill;
  const std::size_t requestsBefore = KillMidDownloadAndInstallAgain([&] {
    atKill = TaskFileBytes(DownloadPath() + ".xml");
    return atKill.present * 2 > setupSize;
  });
  ASSERT_GT(atKill.missing, 0) << "the task file claimed the whole setup";
  EXPECT_NE(LogText().find(" Resume the download of an earlier run: "), std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find(" Load tasks from file success!"), std::string::npos) << LogText();
  // No request of the second run covers a byte the task file had. (Bytes sent are no measure: a
  // request cut short when another connection took over its last ranges was sent more than it
  // used.)
  int gets = 0;
  const auto log = services_->nginx().accessLog();
  for (std::size_t i = requestsBefore; i < log.size(); ++i) {
    if (log[i].method != "GET" ||
        log[i].uri.find(test_support::ProductServices::kSetupName) == std::string::npos)
      continue;
    ++gets;
    long long first = 0, last = setupSize - 1;
    std::sscanf(log[i].range.c_str(), "bytes=%lld-%lld", &first, &last);
    for (const auto& [start, end] : atKill.spans)
      EXPECT_FALSE(first < end && last >= start)
          << log[i].range << " asks again for bytes " << start << "-" << end - 1
          << "; the task file lacked " << atKill.missing << " of " << setupSize << " bytes";
  }
  EXPECT_GT(gets, 0);
}

}  // namespace
