// lumarest-installer: the installer's entry. Runs as root (it asks polkit when started by a
// user), once per display, and shows the main window until it quits; the exit code is always 0.

// Before Xlib.h, whose macro None the log library's header cannot take.
#include "diaglog/diagnostic_log.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/elevation.h"
#include "platform/com.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/proxy.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/user_session.h"
#include "sysinfo/firewall.h"
#include "ui/main_window.h"
#include "ui/process_end.h"
#include "uikit/window.h"

namespace {

constexpr char kWindowClass[] = "LUMAREST_UI_Frame";

// Starts x-terminal-emulator showing what arrives through the FIFO, as the user who started the
// installer: never as root, since a terminal offers a shell. The FIFO is that user's alone, in a
// folder of root's that others may only pass through.
bool StartLogViewer(const std::string& folder, const std::string& fifo) {
  std::optional<platform::UserAccount> user;
  if (platform::FindInvokingUser(&user) != 0) return false;
  if (chmod(folder.c_str(), 0711) != 0 || mkfifo(fifo.c_str(), 0600) != 0) return false;
  if (user && chown(fifo.c_str(), user->uid, user->gid) != 0) return false;
  platform::ProcessStartInfo viewer;
  if (!platform::BuildCommandLine({L"x-terminal-emulator", L"-e", L"sh", L"-c",
                                   platform::FromNativePath("exec cat " + fifo)},
                                  &viewer.commandLine))
    return false;
  viewer.runAs = platform::RunAs::InvokingUser;
  platform::Process started;
  return platform::CreateProcess(viewer, &started) == 0;
}

// Sends standard output to a terminal window, since the program has no terminal of its own.
// Without one, standard output goes nowhere.
bool OpenDebugConsole() {
  char folder[] = "/tmp/lumarest-debug-XXXXXX";
  if (!mkdtemp(folder)) return false;
  const std::string fifo = std::string(folder) + "/stdout";
  int fd = -1;
  if (StartLogViewer(folder, fifo)) {
    for (int i = 0; i < 100 && fd < 0; ++i) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  unlink(fifo.c_str());
  rmdir(folder);
  if (fd < 0) return false;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::fflush(stdout);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

void DiscardStandardOutput() {
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

// Standard output leads somewhere a person can read: a terminal, a pipe or a file, not /dev/null
// or nothing (a program started from a desktop menu).
bool StandardOutputReadable() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  return isatty(STDOUT_FILENO) || !S_ISCHR(info.st_mode);
}

// Other clients can make the server refuse our requests (a selection request naming a window
// that does not exist): logged, and the installer goes on. Without its display it has nothing
// left to show and ends as every path of the installer does, with 0.
void LogDisplayError(const std::string& message) {
  LOG(INFO) << " [X Error]: " << OutsideText(message);
}
void EndWithoutDisplay() { EndProcess(0); }

bool DisplayAnswers() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

// Demonstrations and tests only (with the system root redirected): raises the listed message
// box kinds one after another from a second thread, as the install workflow does.
void RaiseDemoMessageBoxes(InstallUIMainWnd* window) {
  const std::string list = platform::EnvironmentSetting("LUMAREST_DEMO_MESSAGE_BOXES");
  if (list.empty() || platform::SystemRoot().empty()) return;
  std::thread([window, kinds = list] {
    std::istringstream in(kinds);
    std::string kind;
    while (std::getline(in, kind, ',')) {
      if (!kind.empty()) window->ShowMessageBox(std::atoi(kind.c_str()));
    }
  }).detach();
}

// Held from before the look for a running installer until this one's window is on the display,
// so that two starts at once (a double click) cannot both look before either has a window: the
// second waits, then finds the first. One per invoking user, in a folder private to this process's
// user; without that folder there is no lock.
class StartupLock {
 public:
  StartupLock() {
    const std::string temp = platform::ToNativePath(platform::GetTempFolder());
    if (temp.empty()) return;
    const std::string folder = temp + "lumarest-startup." + std::to_string(geteuid());
    std::string why;
    if (!platform::EnsurePrivateDirectory(folder, why)) return;
    std::optional<platform::UserAccount> user;
    platform::FindInvokingUser(&user);
    const uid_t starter = user ? user->uid : getuid();
    fd_ =
        platform::OpenNoFollow(folder + "/" + std::to_string(starter) + ".lock", O_RDWR | O_CREAT);
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~StartupLock() { Release(); }
  StartupLock(const StartupLock&) = delete;
  StartupLock& operator=(const StartupLock&) = delete;

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

}  // namespace

int main(int argc, char** argv) {
  // Run as the invoking user by an elevated installer, to read that user's proxy settings.
  if (const auto lookedUp = platform::RunProxyLookupIfAsked(argc, argv)) return *lookedUp;
  platform::InitLocale();
  if (NeedsElevation()) return RunElevated(argc, argv);
  // pkexec keeps the invoker's umask: what root makes must not be writable by others whatever it
  // was.
  if (geteuid() == 0) umask(022);
  const std::vector<std::string> ignored = platform::RemoveSettingsWhenElevated();
  uikit::SetDisplayErrorHandlers(LogDisplayError, EndWithoutDisplay);
  // A write to a display or socket whose other end has gone must reach the code that wrote it
  // (the display's lost-connection handler logs it and ends with 0), not end the process
  // unlogged. Programs the installer starts get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<std::string> forwarded = TakeForwardedEnvironment(&arguments);

  // The whole command line, as the installer's one switch is defined on it.
  std::string commandLine;
  for (std::size_t i = 0; i < arguments.size(); ++i)
    commandLine += (i > 0 ? " " : "") + arguments[i];
  if (commandLine == "debug") {
    if (!StandardOutputReadable() && !OpenDebugConsole()) DiscardStandardOutput();
  } else {
    DiscardStandardOutput();
  }
  if (!ignored.empty())
    LOG(INFO) << " Elevated run, settings from the environment ignored: " << JoinNames(ignored);
  if (!forwarded.empty())
    LOG(INFO) << " Proxy environment of the invoking user: " << JoinNames(forwarded);

  if (!DisplayAnswers()) {
    std::fprintf(stderr, "lumarest-installer: no X display (DISPLAY=%s); nothing to show\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 0;
  }
  StartupLock startup;
  if (uikit::ActivateWindowByClass(kWindowClass)) return 0;

  if (platform::FAILED(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED)))
    return 0;
  sysinfo::AddFirewallException(platform::GetExecutablePath());

  auto* window = new InstallUIMainWnd;
  if (!window->Create(0, INSTALLER_PRODUCT_DISPLAY_NAME, 0, 0, 600, 400)) return 0;
  window->CenterWindow();
  window->ShowWindow();
  startup.Release();
  RaiseDemoMessageBoxes(window);
  uikit::RunMessageLoop();
  platform::CoUninitialize();
  // Threads still running (a workflow, a send) end with the process, not in static destructors.
  std::fflush(stdout);
  EndProcess(0);
}
