// lumarest-installer: the installer's entry. Runs as root (it asks polkit when started by a
// user), once per display, and shows the main window until it quits; the exit code is always 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "app/elevation.h"
#include "diaglog/diagnostic_log.h"
#include "platform/com.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/firewall.h"
#include "ui/main_window.h"
#include "ui/process_end.h"
#include "uikit/window.h"

// Last: Xlib's macros (None, Status) break the log library's header.
#include <X11/Xlib.h>

extern char** environ;

namespace {

constexpr char kWindowClass[] = "LUMAREST_UI_Frame";

// Sends standard output to a terminal window, since the program has no terminal of its own:
// x-terminal-emulator shows what arrives through a FIFO in a private folder. Without one,
// standard output goes nowhere.
bool OpenDebugConsole() {
  char folder[] = "/tmp/lumarest-debug-XXXXXX";
  if (!mkdtemp(folder)) return false;
  const std::string fifo = std::string(folder) + "/stdout";
  if (mkfifo(fifo.c_str(), 0600) != 0) return false;
  const std::string command = "exec cat " + fifo;
  const char* argv[] = {"x-terminal-emulator", "-e", "sh", "-c", command.c_str(), nullptr};
  pid_t terminal = 0;
  if (posix_spawnp(&terminal, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; ++i) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  const char* list = std::getenv("LUMAREST_DEMO_MESSAGE_BOXES");
  if (!list || !*list || platform::SystemRoot().empty()) return;
  std::thread([window, kinds = std::string(list)] {
    std::istringstream in(kinds);
    std::string kind;
    while (std::getline(in, kind, ',')) {
      if (!kind.empty()) window->ShowMessageBox(std::atoi(kind.c_str()));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitLocale();
  if (NeedsElevation()) return RunElevated(argc, argv);
  uikit::SetDisplayErrorHandlers(LogDisplayError, EndWithoutDisplay);

  // The whole command line, as the installer's one switch is defined on it.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  if (commandLine == "debug") {
    if (!StandardOutputReadable() && !OpenDebugConsole()) DiscardStandardOutput();
  } else {
    DiscardStandardOutput();
  }

  if (!DisplayAnswers()) {
    std::fprintf(stderr, "lumarest-installer: no X display (DISPLAY=%s); nothing to show\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 0;
  }
  if (uikit::ActivateWindowByClass(kWindowClass)) return 0;

  if (platform::FAILED(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED)))
    return 0;
  sysinfo::AddFirewallException(platform::GetExecutablePath());

  auto* window = new InstallUIMainWnd;
  if (!window->Create(0, INSTALLER_PRODUCT_DISPLAY_NAME, 0, 0, 600, 400)) return 0;
  window->CenterWindow();
  window->ShowWindow();
  RaiseDemoMessageBoxes(window);
  uikit::RunMessageLoop();
  platform::CoUninitialize();
  // Threads still running (a workflow, a send) end with the process, not in static destructors.
  std::fflush(stdout);
  EndProcess(0);
}
