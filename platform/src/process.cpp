/*
 * Starts programs, follows them to their end and lists those running. CreateProcess prepares
 * everything the child needs, forks, and waits on a report pipe until the child has either become
 * the program or said why it could not. The Process it fills owns the child's id and descriptors;
 * wait collects the exit code and readOutput drains the captured output. A Process dropped before
 * its child has ended hands the id to a background thread, so that no zombie stays behind.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/user_session.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Several causes share one code, and anything not listed becomes the general failure.
long WindowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kErrorAccessDenied;
    case ENOMEM:
    case EAGAIN:
      return kErrorNotEnoughMemory;
    case ENOEXEC:
    case ELIBBAD:
      return kErrorBadExeFormat;
    case E2BIG:
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorGenFailure;
  }
}

// A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Children whose Process went away before they ended: waited for one by one, by id, so that
// other code's children are never touched.
class Reaper {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    // The thread starts with the first child handed over; the flag is guarded by the mutex, so
    // there is just one.
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pids_.empty(); });
      // WNOHANG keeps the scan short, because add needs the same mutex. ECHILD means the child was
      // already collected, so its id is dropped too.
      std::erase_if(pids_, [](pid_t pid) {
        const pid_t result = waitpid(pid, nullptr, WNOHANG);
        return result == pid || (result < 0 && errno == ECHILD);
      });
      // Nothing announces the end of a child here, so the remaining ones are asked again every 100
      // ms.
      if (!pids_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool started_ = false;
};

Reaper& TheReaper() {
  // Never destroyed: its thread may still wait when static objects go away at exit.
  static Reaper* reaper = new Reaper;
  return *reaper;
}

// Any execute bit will do; whether this user may run the file shows only at exec.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// Searches the PATH of this process, not one given in the new program's environment. With
// "/usr/bin::bin" only /usr/bin is tried.
std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Relative entries would depend on the current folder: not for a program run as root.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = std::string(folder) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

// Why a child could not become the program, sent to the parent through a close-on-exec pipe.
enum class ChildStage : int { Output = 1, Credentials, Folder, Exec, Input };
struct ChildFailure {
  ChildStage stage;
  int error;
};

// What the child needs, prepared before fork: after it only async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program = nullptr;
  int programFd = -1;  // not -1: run the file open on it instead of program
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workingFolder = nullptr;  // null: stay
  bool folderIsDefault = false;         // the user's home: "/" when it cannot be entered
  const UserAccount* account = nullptr;
  int inputFd = -1;
  int outputFd = -1;
  int reportFd = -1;
};

[[noreturn]] void Fail(const ChildPlan& plan, ChildStage stage) {
  // errno must be taken before write can change it. The record is far below PIPE_BUF, so it
  // reaches the parent in one piece.
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] ssize_t ignored = write(plan.reportFd, &failure, sizeof failure);
  // _exit skips the exit handlers and stream buffers copied from the parent, which exit would run
  // and flush a second time.
  _exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // Ignored signals stay ignored across exec, so they are reset. The calls for SIGKILL and SIGSTOP
  // fail without effect.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  // A session of its own takes the child off the controlling terminal, so Ctrl+C there does not
  // reach it.
  setsid();
  // The copy made by dup2 lacks close-on-exec and so survives into the program. Standard error is
  // always inherited.
  if (plan.inputFd >= 0 && dup2(plan.inputFd, STDIN_FILENO) < 0) Fail(plan, ChildStage::Input);
  if (plan.outputFd >= 0 && dup2(plan.outputFd, STDOUT_FILENO) < 0) Fail(plan, ChildStage::Output);
  if (plan.account) {
    const UserAccount& user = *plan.account;
    // The order matters: once setuid has given up root, the groups can no longer be changed. The
    // folder comes after, so it is entered with the user's own rights.
    if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
        setuid(user.uid) != 0)
      Fail(plan, ChildStage::Credentials);
  }
  if (plan.workingFolder && chdir(plan.workingFolder) != 0 &&
      (!plan.folderIsDefault || chdir("/") != 0))
    Fail(plan, ChildStage::Folder);
  // Descriptors are marked rather than closed, because reportFd must work until exec succeeds.
  // Where the kernel lacks this call or flag, the loop marks them singly, up to 1048576 at most,
  // or 65536 when no limit is known.
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit limit{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                            : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  // The parent blocked every signal before fork and exec keeps the mask, so it must be emptied,
  // but only after the handlers are gone.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.programFd >= 0)
    syscall(SYS_execveat, plan.programFd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  else
    execve(plan.program, plan.argv, plan.envp);
  // Reached only when exec failed, since a successful exec does not return.
  Fail(plan, ChildStage::Exec);
}

bool HasNul(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The entries with the same names replaced by the overrides, the other overrides appended.
void ApplyOverrides(std::vector<std::string>& environment,
                    const std::vector<std::string>& overrides) {
  for (const std::string& entry : overrides) {
    // The equals sign belongs to the prefix: "PATH=" replaces PATH and leaves PATHEXT alone. If a
    // name is overridden twice, the last entry wins.
    const std::string prefix = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& existing) {
      return existing.compare(0, prefix.size(), prefix) == 0;
    });
    environment.push_back(entry);
  }
}

// A pipe whose read end holds text and then its end; -1 when it cannot be made.
int InputPipe(const std::string& text) {
  int ends[2] = {-1, -1};
  if (text.size() > kStandardInputLimit || pipe2(ends, O_CLOEXEC) != 0) return -1;
  // The pipe holds 64 KiB, so writing everything before the child reads cannot block.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(ends[1], text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(ends[1]);
  // Text that was only partly written is not passed on; the caller gets -1 instead.
  if (written == text.size()) return ends[0];
  close(ends[0]);
  return -1;
}

}  // namespace

std::wstring FindProgramOnPath(const std::wstring& name) {
  if (name.empty() || name.find(L'/') != std::wstring::npos) return {};
  return FromNativePath(FindOnPath(ToNativePath(name)));
}

// Returns 0 or a Windows error code, and changes *process only on success. Success means that exec
// worked, not that the program did its job.
long CreateProcess(const ProcessStartInfo& info, Process* process) {
  // The system calls take C strings, which would end silently at an embedded NUL.
  if (HasNul(info.applicationPath) || HasNul(info.commandLine) || HasNul(info.workingFolder))
    return kErrorInvalidParameter;

  std::vector<std::string> arguments;
  for (const std::wstring& argument : CommandLineToArgv(info.commandLine))
    arguments.push_back(ToNativePath(argument));
  std::string program = ToNativePath(info.applicationPath);
  // With a descriptor the path is not used to find the program; it only serves as argv[0] when the
  // command line is empty.
  if (info.programFd >= 0) {
    if (arguments.empty()) arguments.push_back(program);
  } else {
    if (program.empty() && !arguments.empty()) program = arguments.front();
    if (program.empty()) return kErrorFileNotFound;
    if (arguments.empty()) arguments.push_back(program);
    // execve does not search PATH, so a bare name is resolved here. A relative path with a slash
    // is resolved by the child after it has changed folder.
    if (program.find('/') == std::string::npos) {
      program = FindOnPath(program);
      if (program.empty()) return kErrorFileNotFound;
    }
  }

  std::optional<UserAccount> account;
  std::vector<std::string> environment;
  if (info.runAs == RunAs::InvokingUser) {
    long error = 0;
    if (!InvokingUserEnvironment(&account, &environment, &error)) return error;
  } else {
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  }
  for (const std::string& entry : info.environment)
    if (entry.find('=') == std::string::npos || entry.find('\0') != std::string::npos)
      return kErrorInvalidParameter;
  ApplyOverrides(environment, info.environment);
  std::string workingFolder = ToNativePath(info.workingFolder);
  // Only a program run for the invoking user gets a default folder; otherwise an empty one means
  // staying in the current folder.
  const bool folderIsDefault = workingFolder.empty() && account;
  if (folderIsDefault) workingFolder = account->home;

  // These pointers lead into the strings of arguments and environment, so neither vector may
  // change from here until fork.
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input = -1;
  if (!info.standardInput.empty()) {
    input = InputPipe(info.standardInput);
    if (input < 0)
      return info.standardInput.size() > kStandardInputLimit ? kErrorInvalidParameter
                                                             : WindowsErrorFromErrno(errno);
  } else if (info.standardInputFd >= 0) {
    // A duplicate lets the code below close input in every case while the caller keeps its own
    // descriptor.
    input = fcntl(info.standardInputFd, F_DUPFD_CLOEXEC, 0);
    if (input < 0) return WindowsErrorFromErrno(errno);
  }
  int report[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    // Closing can overwrite errno, so it is saved first.
    const int error = errno;
    CloseIfOpen(input);
    return WindowsErrorFromErrno(error);
  }
  if (info.captureOutput && pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    CloseIfOpen(input);
    CloseIfOpen(report[0]);
    CloseIfOpen(report[1]);
    return WindowsErrorFromErrno(error);
  }

  // The plan only borrows: the strings, vectors and account above must outlive the fork.
  ChildPlan plan;
  plan.program = program.c_str();
  plan.programFd = info.programFd;
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.workingFolder = workingFolder.empty() ? nullptr : workingFolder.c_str();
  plan.folderIsDefault = folderIsDefault;
  plan.account = account ? &*account : nullptr;
  plan.inputFd = input;
  plan.outputFd = output[1];
  plan.reportFd = report[1];

  // No handler of this process may run in the child between fork and exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The parent must drop its write ends. With report[1] open the read below would never see the
  // end of the pipe, and with output[1] open neither would readOutput.
  CloseIfOpen(input);
  CloseIfOpen(report[1]);
  CloseIfOpen(output[1]);
  if (pid < 0) {
    CloseIfOpen(report[0]);
    CloseIfOpen(output[0]);
    return WindowsErrorFromErrno(forkError);
  }

  ChildFailure failure{};
  ssize_t got;
  // Blocks until the child's fate is known: exec closes the pipe and read gives 0, while Fail
  // sends a record.
  do got = read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  CloseIfOpen(report[0]);
  // The child is already exiting, so it is collected here and the caller gets no Process for it.
  if (got > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    CloseIfOpen(output[0]);
    if (got != static_cast<ssize_t>(sizeof failure)) return kErrorGenFailure;
    switch (failure.stage) {
      case ChildStage::Folder:
        return kErrorDirectory;
      case ChildStage::Credentials:
        return kErrorAccessDenied;
      default:
        return WindowsErrorFromErrno(failure.error);
    }
  }

  *process = Process();
  process->pid_ = pid;
  // Stays -1 where the kernel has no such call; wait then falls back to short sleeps.
  process->pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  process->outputFd_ = output[0];
  return 0;
}

Process::~Process() { release(); }

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      pidFd_(other.pidFd_),
      outputFd_(other.outputFd_),
      reaped_(other.reaped_),
      exitCode_(other.exitCode_) {
  // The source must forget its child and descriptors, or its destructor would release them as
  // well.
  other.pid_ = -1;
  other.pidFd_ = -1;
  other.outputFd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is let go first, as in the destructor; it keeps running.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidFd_ = std::exchange(other.pidFd_, -1);
    outputFd_ = std::exchange(other.outputFd_, -1);
    reaped_ = other.reaped_;
    exitCode_ = other.exitCode_;
  }
  return *this;
}

// Never kills the child. One that has ended is collected at once, any other is left to the reaper.
void Process::release() {
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) TheReaper().add(pid_);
  }
  CloseIfOpen(pidFd_);
  CloseIfOpen(outputFd_);
  pid_ = -1;
  reaped_ = false;
}

// A negative time-out waits without end, and zero asks once. The kernel gives out a status a
// single time, so later calls rely on reaped_ and the stored exit code.
ExitWait Process::wait(int timeoutMs) {
  if (pid_ <= 0) return ExitWait::Failed;
  if (reaped_) return ExitWait::Exited;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      reaped_ = true;
      exitCode_ = ExitCodeOf(status);
      return ExitWait::Exited;
    }
    if (result < 0 && errno != EINTR) return ExitWait::Failed;
    // Without a deadline each sleep lasts at most INT_MAX milliseconds, about 24.8 days, and then
    // the loop asks again.
    long long left = INT_MAX;
    if (timeoutMs >= 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ExitWait::TimedOut;
    }
    if (pidFd_ >= 0) {
      pollfd ready{pidFd_, POLLIN, 0};
      // The result is not needed: after a wake-up, a time-out or a signal, waitpid decides.
      poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    } else {
      // Kernels before 5.3 have no process descriptors to sleep on.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
}

// True means call again, even if nothing arrived in time; false means that the output has ended or
// failed. One call appends at most 16384 bytes.
bool Process::readOutput(std::string* output, int timeoutMs) {
  if (outputFd_ < 0) return false;
  pollfd ready{outputFd_, POLLIN, 0};
  const int polled = poll(&ready, 1, timeoutMs);
  if (polled == 0 || (polled < 0 && errno == EINTR)) return true;
  char buffer[16384];
  const ssize_t got = polled > 0 ? read(outputFd_, buffer, sizeof buffer) : -1;
  if (got > 0) {
    output->append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  // The end comes only when every holder of the write end has closed it, including programs the
  // child started itself. Later calls return false at once.
  CloseIfOpen(outputFd_);
  return false;
}

bool ListProcesses(std::vector<ProcessEntry>* entries) {
  entries->clear();
  DIR* folder = opendir("/proc");
  if (!folder) return false;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));

    std::string exeName;
    char link[PATH_MAX];
    // readlink adds no terminating NUL, so the length marks the end. It fails for kernel threads
    // and for processes this user may not inspect; those are named from comm, which the kernel
    // cuts to 15 characters.
    const ssize_t length = readlink(("/proc/" + name + "/exe").c_str(), link, sizeof link - 1);
    if (length > 0) {
      std::string target(link, static_cast<std::size_t>(length));
      constexpr std::string_view kDeleted = " (deleted)";
      // The kernel adds this suffix once the file is removed or replaced: "/opt/app (deleted)"
      // still gives "app".
      if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
      exeName = target.substr(target.rfind('/') + 1);
    } else {
      const int fd = open(("/proc/" + name + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // ended meanwhile
      char comm[64];
      const ssize_t got = read(fd, comm, sizeof comm);
      close(fd);
      if (got <= 0) continue;
      exeName.assign(comm, static_cast<std::size_t>(got));
      if (exeName.back() == '\n') exeName.pop_back();
    }
    entries->push_back({pid, FromNativePath(exeName)});
  }
  closedir(folder);
  // readdir promises no order, so the entries are sorted by id.
  std::sort(entries->begin(), entries->end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.id < b.id; });
  return true;
}

}  // namespace platform
