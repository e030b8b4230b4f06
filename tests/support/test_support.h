// Shared helpers of the test suites: scratch folders, a redirected system root, and child
// processes (servers) that announce their port on standard output.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The account tests with root rights run programs as ("nobody").
inline constexpr uid_t kOtherUser = 65534;

// A scratch folder that kOtherUser can enter and write to (sticky, as /tmp), for what a test runs
// as that user: stand-in programs, the files they leave, and copies of programs from the build
// tree, which may lie under a folder only its owner can enter (a clone in a home folder or under
// mktemp -d). Throws when the scratch place ($TMPDIR or /tmp) is closed to other users.
class FolderForOtherUser {
 public:
  FolderForOtherUser();
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Copies a program (or a library it loads) into the folder under its own name, readable and
  // executable by everyone; answers the copy's path.
  std::string copy(const std::string& program) const;

 private:
  TempDir dir_;
};

// Reports of the sanitizers in instrumented children, written to files here (log_path) instead
// of a standard error nobody reads, so that a test can fail on them. The folder is open to
// kOtherUser too.
class SanitizerReports {
 public:
  // NAME=VALUE settings for a child: this process's ASAN_OPTIONS, TSAN_OPTIONS and UBSAN_OPTIONS
  // with log_path leading here.
  std::vector<std::string> environment() const;
  // Every report written so far, whole; empty when there is none.
  std::string text() const;

 private:
  FolderForOtherUser dir_;
};

// Puts the named environment variables back on destruction as they were when it was made: set to
// their values, or unset.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(const std::vector<std::string>& names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Unsets the named environment variables for the lifetime of the object and restores their
// previous values on destruction.
class ScopedUnsetEnvironment {
 public:
  explicit ScopedUnsetEnvironment(const std::vector<std::string>& names);

 private:
  SavedEnvironment saved_;
};

// Points LUMAREST_SYSTEM_ROOT (and the variables listed) at a scratch folder for the lifetime of
// the object, so the platform layer's registry hives, program folder and temporary folder live
// there; restores the previous values on destruction. Settings are kept when a test acts
// elevated (PKEXEC_UID set), so such a test stays inside the scratch folder and on loopback.
class RedirectedSystem {
 public:
  RedirectedSystem();
  ~RedirectedSystem();
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  SavedEnvironment saved_;
  bool settingsKeptBefore_ = false;
};

// A network adapter as /sys/class/net shows it.
struct FakeNetworkInterface {
  std::string name;
  int index;
  std::string address;  // "aa:bb:cc:dd:ee:ff"
  bool onPciBus = false;
  bool wireless = false;
};
// Writes the adapters under the redirected system root's /sys/class/net (call with a
// RedirectedSystem alive), so the machine's adapters are known to the test.
void WriteFakeNetworkInterfaces(const std::vector<FakeNetworkInterface>& interfaces);

// A child process, with this process's environment and extraEnvironment (NAME=VALUE, replacing
// inherited variables of the same name). Its standard output is a pipe that readLine() reads;
// standard error is inherited. The process is killed (SIGTERM, then SIGKILL) and reaped on
// destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnvironment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Next line of standard output without its line end; empty at end of output or after
  // timeoutMs without a whole line.
  std::string readLine(int timeoutMs = 10000);
  // Waits for the exit; returns the exit status (as waitpid's), or -1 on timeout.
  int wait(int timeoutMs = 10000);
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

// A loopback port that was free a moment ago.
int FreeLoopbackPort();
// Whether something accepts connections on the loopback port (a server has started).
bool LoopbackPortAccepts(int port);

// Processes whose program lies under the folder (what a run left behind).
std::vector<pid_t> ProcessesRunningFrom(const std::string& folder);
// Whether a process of that name (its /proc comm) runs anywhere on the machine.
bool ProcessNamedRunning(const std::string& name);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The file's MD5 as md5sum prints it (32 lowercase hex digits); empty when it cannot be read.
std::string Md5Sum(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Each character of text fits the mask's character at its position: '9' a decimal digit, 'X' an
// upper-case hexadecimal digit, anything else itself. For shapes such as time stamps and GUIDs.
bool MatchesMask(const std::string& text, const std::string& mask);

// A test that needs a right the machine may withhold (network namespaces, mounts, files of
// another user) stops with TEST_NOT_PERMITTED_HERE(reason). It fails, so an environment without
// those rights cannot pass by skipping in silence, unless the environment variable below is "1":
// then it is skipped.
inline constexpr const char* kAllowNotPermittedVariable = "INSTALLER_TESTS_ALLOW_NOT_PERMITTED";
bool NotPermittedSkipsAllowed();
#define TEST_NOT_PERMITTED_HERE(reason)                                                  \
  do {                                                                                   \
    if (::test_support::NotPermittedSkipsAllowed())                                      \
      GTEST_SKIP() << (reason);                                                          \
    else                                                                                 \
      GTEST_FAIL() << (reason) << " (set " << ::test_support::kAllowNotPermittedVariable \
                   << "=1 to skip such tests)";                                          \
  } while (0)

// Folder of the repository's sources (set at build time).
std::string SourceDir();

}  // namespace test_support
