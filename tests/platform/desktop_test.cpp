// The folder picker (a stand-in portal on a private bus, stand-in zenity and kdialog on PATH)
// and opening web pages (a stand-in xdg-open).
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/folder_picker.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "platform/text.h"
#include "private_bus.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records its arguments in <name>.args beside itself (when it may write there), prints the
// content of <name>.answer ("whoami" prints /tmp/uid-<its uid>) and exits with <name>.status.
constexpr const char* kStandInScript = R"(#!/bin/sh
dir=${0%/*}
name=${0##*/}
for argument in "$@"; do printf '%s\n' "$argument"; done > "$dir/$name.args" 2>/dev/null
answer=
status=0
[ -r "$dir/$name.answer" ] && read -r answer < "$dir/$name.answer"
[ -r "$dir/$name.status" ] && read -r status < "$dir/$name.status"
if [ "$answer" = whoami ]; then answer=/tmp/uid-$(/usr/bin/id -u); fi
[ -n "$answer" ] && printf '%s\n' "$answer"
exit "$status"
)";

// A file that is missing or unreadable gives an empty string, not an error. ZombieChildren relies
// on this for /proc entries that are not processes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks the condition before the clock, so a condition that already holds succeeds even with a
// timeout of 0.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A folder of stand-in programs that is the whole PATH, open to the invoking user.
class StandInPrograms {
 public:
  // Installing a name again replaces its answer and status but keeps the .args file of an earlier
  // run.
  void install(const std::string& name, const std::string& answer = {}, int status = 0) {
    // The temporary stream closes at the end of the statement, so the script is complete and no
    // longer open for writing when it is started.
    std::ofstream(dir_.file(name)) << kStandInScript;
    chmod(dir_.file(name).c_str(), 0755);
    std::ofstream(dir_.file(name + ".answer")) << answer << "\n";
    std::ofstream(dir_.file(name + ".status")) << status << "\n";
  }
  // The .args file is the only trace of a run, so a test that checks the same program twice must
  // remove it in between.
  bool ran(const std::string& name) const { return fs::exists(dir_.file(name + ".args")); }
  std::string arguments(const std::string& name) const {
    return ReadFile(dir_.file(name + ".args"));
  }
  const std::string& path() const { return dir_.path(); }

 private:
  test_support::FolderForOtherUser dir_;
};

class FolderPickerTest : public ::testing::Test {
 protected:
  FolderPickerTest()
      : environment_({{"PATH", programs_.path()},
                      {"DISPLAY", ":99"},
                      {"PKEXEC_UID", std::nullopt},
                      {"SUDO_UID", std::nullopt},
                      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {
    options_.startFolder = L"/opt/start";
    options_.parentWindow = 42;
    // Counts how often the picker calls back, which shows whether it kept the caller's loop going.
    options_.whileWaiting = [this] { ++waits_; };
  }

  // Makes a new picker for each call, so changes to options_ between calls take effect.
  FolderPickResult Pick(std::wstring* folder) {
    return MakeDesktopFolderPicker()->Pick(options_, folder);
  }

  // Must stay above environment_: members are initialised in this order, and the constructor puts
  // programs_.path() into PATH.
  StandInPrograms programs_;
  ScopedEnvironment environment_;
  FolderPickerOptions options_;
  int waits_ = 0;
};

TEST_F(FolderPickerTest, PortalAnswersInFolderMode) {
  PrivateBus bus;
  // The 150 ms delay keeps the request open long enough for the wait callback to run.
  DbusStandIn portal(bus, {"portal", "0", "file:///srv/My%20Projects", "150"});
  // Installed so that the last check means something: zenity could have answered but was not
  // asked.
  programs_.install("zenity", "/from/zenity");
  options_.sessionBusAddress = bus.address();
  std::wstring folder;
  EXPECT_EQ(Pick(&folder), FolderPickResult::Chosen);
  // The "%20" of the URI has to arrive as a space.
  EXPECT_EQ(folder, L"/srv/My Projects");
  EXPECT_EQ(portal.nextLine(), "Get org.freedesktop.portal.FileChooser version");
  const std::string call = portal.nextLine();
  // The token is cut off because its value is not fixed here. The parent window 42 appears in hex
  // as "x11:2a".
  EXPECT_EQ(call.substr(0, call.find(" token=")),
            "OpenFile parent=x11:2a title= directory=true modal=true current_folder=/opt/start");
  EXPECT_GT(waits_, 0);  // the caller's loop kept running while the portal was open
  EXPECT_FALSE(programs_.ran("zenity"));
}

TEST_F(FolderPickerTest, PortalOutcomes) {
  programs_.install("zenity", "/from/zenity");
  // Keeps the "silent" case short, as its call is never answered and only this timeout ends it.
  options_.portalAnswerTimeout = 500ms;
  const struct {
    std::vector<std::string> portal;
    FolderPickResult result;
    std::wstring folder;
    bool zenity;
  } cases[] = {
      {{"1"}, FolderPickResult::Cancelled, L"", false},
      {{"0", "https://example.com/x"}, FolderPickResult::Cancelled, L"", false},
      {{"0", "file://relative"}, FolderPickResult::Cancelled, L"", false},
      {{"spoof", "file:///real"}, FolderPickResult::Chosen, L"/real", false},
      // The portal cannot help: zenity asks instead.
      {{"2"}, FolderPickResult::Chosen, L"/from/zenity", true},
      {{"error"}, FolderPickResult::Chosen, L"/from/zenity", true},
      {{"silent"}, FolderPickResult::Chosen, L"/from/zenity", true},
      {{"vanish", "", "100"}, FolderPickResult::Chosen, L"/from/zenity", true},
      {{"old"}, FolderPickResult::Chosen, L"/from/zenity", true},
  };
  for (const auto& c : cases) {
    const std::string label = c.portal[0];
    // Each case gets its own bus and portal, so no name or late signal carries over. The bus is
    // declared first and so outlives the portal using it.
    PrivateBus bus;
    std::vector<std::string> arguments = {"portal"};
    arguments.insert(arguments.end(), c.portal.begin(), c.portal.end());
    DbusStandIn portal(bus, arguments);
    options_.sessionBusAddress = bus.address();
    // zenity is installed once for all cases, so the trace of the previous case has to go before
    // ran() is asked again.
    fs::remove(programs_.path() + "/zenity.args");
    std::wstring folder;
    EXPECT_EQ(Pick(&folder), c.result) << label;
    if (c.result == FolderPickResult::Chosen) {
      EXPECT_EQ(folder, c.folder) << label;
    }
    EXPECT_EQ(programs_.ran("zenity"), c.zenity) << label;
  }
}

TEST_F(FolderPickerTest, ProgramsWithoutAPortal) {
  // Nothing listens at this address, so the picker has to go on to the programs.
  options_.sessionBusAddress = "unix:path=/nonexistent/lumarest-bus";
  std::wstring folder;
  EXPECT_EQ(Pick(&folder), FolderPickResult::Unavailable);  // nothing installed

  programs_.install("zenity", "/home/user/Work");
  EXPECT_EQ(Pick(&folder), FolderPickResult::Chosen);
  EXPECT_EQ(folder, L"/home/user/Work");
  // zenity gets the start folder with a slash at the end, while kdialog below gets it without one.
  EXPECT_EQ(programs_.arguments("zenity"),
            "--file-selection\n--directory\n--filename=/opt/start/\n");

  // Exit status 1 counts as the user cancelling, unlike the 255 further down, which counts as a
  // failure.
  programs_.install("zenity", "", 1);
  EXPECT_EQ(Pick(&folder), FolderPickResult::Cancelled);
  // The program succeeds here, but an answer that is not an absolute path is not accepted as a
  // folder.
  programs_.install("zenity", "relative/folder");
  EXPECT_EQ(Pick(&folder), FolderPickResult::Cancelled);

  // zenity failing hands over to kdialog.
  programs_.install("zenity", "", 255);
  programs_.install("kdialog", "/from/kdialog");
  EXPECT_EQ(Pick(&folder), FolderPickResult::Chosen);
  EXPECT_EQ(folder, L"/from/kdialog");
  // kdialog takes the parent window in decimal, where the portal was given hex.
  EXPECT_EQ(programs_.arguments("kdialog"), "--attach\n42\n--getexistingdirectory\n/opt/start\n");

  // Without a display the programs are not tried.
  fs::remove(programs_.path() + "/kdialog.args");
  // Overrides the fixture's DISPLAY for the rest of the test. Both programs are still installed,
  // so only the missing display can explain the result.
  ScopedEnvironment noDisplay({{"DISPLAY", std::nullopt}});
  EXPECT_EQ(Pick(&folder), FolderPickResult::Unavailable);
  EXPECT_FALSE(programs_.ran("kdialog"));
}

TEST_F(FolderPickerTest, ProgramsRunAsTheInvokingUser) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("starting a program as another user needs root");
  // A portal on the session bus of this process is not for the user: it is not asked.
  PrivateBus bus;
  DbusStandIn portal(bus, {"portal", "0", "file:///from/portal"});
  // The bus address comes from the environment here and not from options_, as it would for a
  // process started through sudo.
  ScopedEnvironment user({{"SUDO_UID", "65534"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // "whoami" makes the script answer with a path holding its own uid, so the chosen folder proves
  // which user it ran as.
  programs_.install("zenity", "whoami");
  std::wstring folder;
  EXPECT_EQ(Pick(&folder), FolderPickResult::Chosen);
  EXPECT_EQ(folder, L"/tmp/uid-65534");
  EXPECT_EQ(portal.nextLine(300), "");
}

// Children of this process that ended and were not reaped.
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (const dirent* entry = readdir(proc)) {
    const std::string status = ReadFile(std::string("/proc/") + entry->d_name + "/status");
    // The tab and both line breaks pin down the whole number, so parent 12 does not match 123.
    if (status.find("\nPPid:\t" + std::to_string(getpid()) + "\n") != std::string::npos &&
        status.find("\nState:\tZ") != std::string::npos)
      ++zombies;
  }
  closedir(proc);
  return zombies;
}

TEST(ShellOpenUrl, StartsXdgOpenWithWebAddressesOnly) {
  StandInPrograms programs;
  ScopedEnvironment environment(
      {{"PATH", programs.path()}, {"PKEXEC_UID", std::nullopt}, {"SUDO_UID", std::nullopt}});
  // The folder is still empty and is the whole PATH, so xdg-open cannot be found.
  EXPECT_EQ(ShellOpenUrl(L"https://example.com/"), kErrorFileNotFound);

  programs.install("xdg-open");
  for (const wchar_t* refused :
       {L"", L"file:///etc/passwd", L"javascript:alert(1)", L"-h", L"http://", L"http://a b",
        L"https://x/\ny", L"ftp://example.com/", L"/usr/bin/xterm"}) {
    // Covers other schemes, an option, a bare path, a missing host, and a space or line break
    // inside the address.
    EXPECT_EQ(ShellOpenUrl(refused), kErrorInvalidParameter) << ToUtf8(refused);
  }
  // Checked after the whole list: one refused address reaching the program would have left the
  // .args file.
  EXPECT_FALSE(programs.ran("xdg-open"));

  // The scheme is accepted in capitals, and the quotes and "&" have to reach the program unchanged
  // as a single argument.
  EXPECT_EQ(ShellOpenUrl(L"HTTPS://example.com/studio?lang=en&x=\"1\""), 0);
  ASSERT_TRUE(WaitUntil([&] { return programs.ran("xdg-open"); }));
  // The shell creates the .args file before it writes to it, so the file may exist while still
  // empty. The content is therefore polled as well.
  EXPECT_TRUE(WaitUntil([&] {
    return programs.arguments("xdg-open") == "HTTPS://example.com/studio?lang=en&x=\"1\"\n";
  }));
  // The browser process must be reaped after it ends. This is polled because it may still be
  // running when its arguments appear.
  EXPECT_TRUE(WaitUntil([] { return ZombieChildren() == 0; }));
}

TEST(ShellOpenUrl, BrowserRunsAsTheInvokingUser) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("starting a program as another user needs root");
  StandInPrograms programs;
  test_support::FolderForOtherUser output;
  // This stand-in notes who it runs as.
  std::ofstream(programs.path() + "/xdg-open")
      << "#!/bin/sh\n/usr/bin/id -u > " << output.file("uid") << ".new\n"
      << "/bin/mv " << output.file("uid") << ".new " << output.file("uid") << "\n";
  chmod((programs.path() + "/xdg-open").c_str(), 0755);
  ScopedEnvironment environment({{"PATH", programs.path()}, {"PKEXEC_UID", "65534"}});
  EXPECT_EQ(ShellOpenUrl(L"http://127.0.0.1/"), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(output.file("uid")); }));
  // Needs no polling, thanks to the rename.
  EXPECT_EQ(ReadFile(output.file("uid")), "65534\n");
  EXPECT_TRUE(WaitUntil([] { return ZombieChildren() == 0; }));
}

}  // namespace
