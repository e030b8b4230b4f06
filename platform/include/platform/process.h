// Starting programs, waiting for them and listing running ones.
//
// Every child is reaped: by wait() once it has ended, or, when its Process is destroyed first,
// by a background reaper that waits for exactly that child. Nothing here waits for children it
// did not start (no waitpid(-1), no SIGCHLD handler), so other code's children are left alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RunAs : std::uint8_t {
  Caller,        // this process's identity and environment
  InvokingUser,  // the user who started the installer (see user_session.h), never root when known
};

struct ProcessStartInfo {
  // The program to run. Empty: the first argument of commandLine names it. A name without '/'
  // is looked up in this process's PATH.
  std::wstring applicationPath;
  // When not -1: the program is the file open on this descriptor (executed with execveat and
  // AT_EMPTY_PATH), and applicationPath only names it. The file checked through the descriptor
  // is then the file that runs, whatever happens to its path. It needs an execute bit and must
  // be a binary: the descriptor is closed on exec, which an interpreted script would still need.
  int programFd = -1;
  // Split by CommandLineToArgv into the program's argument vector, first argument included (a
  // line that starts with a blank gives an empty one, as on Windows).
  std::wstring commandLine;
  // Empty: this process's, or with RunAs::InvokingUser the user's home ("/" when the home
  // cannot be entered).
  std::wstring workingFolder;
  RunAs runAs = RunAs::Caller;
  bool captureOutput = false;  // standard output into a pipe that readOutput() reads
  // Not empty: the child's standard input is a pipe holding this text, at most
  // kStandardInputLimit bytes, then its end (instead of this process's standard input).
  std::string standardInput;
  // When not -1 and standardInput is empty: the child's standard input is this descriptor (a
  // pipe or socket the caller writes to later), which stays the caller's to close.
  int standardInputFd = -1;
  // NAME=VALUE entries that replace or add to the child's environment.
  std::vector<std::string> environment;
};

inline constexpr std::size_t kStandardInputLimit = 65536;

enum class ExitWait : std::uint8_t { Exited, TimedOut, Failed };

// A started child. Move-only; destroying it does not stop the child.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const { return pid_ > 0; }
  pid_t id() const { return pid_; }
  // Waits up to timeoutMs (negative: without limit) for the child to end and reaps it. Failed
  // when there is no child.
  ExitWait wait(int timeoutMs);
  // After wait() answered Exited: the exit status, or 128 + the number of the ending signal.
  int exitCode() const { return exitCode_; }
  // With captureOutput: appends what the child writes to standard output within timeoutMs;
  // false once the child has closed it (or without captureOutput).
  bool readOutput(std::string* output, int timeoutMs);

 private:
  friend long CreateProcess(const ProcessStartInfo& info, Process* process);
  void release();

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outputFd_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// Windows error codes CreateProcess answers.
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorNotEnoughMemory = 8;
inline constexpr long kErrorGenFailure = 31;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorBadExeFormat = 193;
inline constexpr long kErrorDirectory = 267;  // ERROR_DIRECTORY: the working folder is invalid

// Starts the program; 0 on success, else a Windows error code (kErrorFileNotFound for a missing
// program, kErrorDirectory for a working folder that cannot be entered, kErrorNoneMapped when
// the invoking user is named but unknown, ...). The child gets standard input, output and error
// of this process (output to a pipe with captureOutput) and no other descriptor; its signal
// dispositions and mask are the defaults and it leads a session of its own. With
// RunAs::InvokingUser it takes that user's ids, groups and environment before entering the
// working folder, so the folder and the program are reached with the user's rights.
long CreateProcess(const ProcessStartInfo& info, Process* process);

// The absolute path of a program found in this process's PATH, or empty.
std::wstring FindProgramOnPath(const std::wstring& name);

struct ProcessEntry {
  pid_t id = 0;
  // File name of the executable (what a process snapshot reports as szExeFile). When the
  // executable's link cannot be read (another user's process, a kernel thread) it is the
  // kernel's command name, at most 15 characters.
  std::wstring exeName;
};

// The running processes in ascending id order (the first is the init process, which callers
// that follow a process snapshot skip). False when /proc cannot be read.
bool ListProcesses(std::vector<ProcessEntry>* entries);

}  // namespace platform
