// Command-line splitting, and real children: arguments, folders, errors, waiting, reaping, what
// the child inherits, the process list and starting as the invoking user.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_session.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

const std::string kProbe = PROCESS_PROBE;

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> arguments;
};

TEST(CommandLineToArgv, SplitsAsWindowsDoes) {
  const SplitCase cases[] = {
      {L"", {}},
      {L"prog", {L"prog"}},
      {L"prog a  b\tc ", {L"prog", L"a", L"b", L"c"}},
      // The program's name: to the next quotation mark, backslashes as they are.
      {L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
      {L"\"C:\\dir\\\"x y", {L"C:\\dir\\", L"x", L"y"}},
      {L"prog\"x\" y", {L"prog\"x\"", L"y"}},
      // A line that starts with a blank has an empty program name.
      {L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Orvane/Lumarest Studio/\" /LANG=zhcn "
       L"/LOG=\"/tmp/Lumarest Studio_Setup_20240102030405.log\"",
       {L"", L"/VERYSILENT", L"/SP-", L"/NORESTART", L"/DIR=/opt/Orvane/Lumarest Studio/",
        L"/LANG=zhcn", L"/LOG=/tmp/Lumarest Studio_Setup_20240102030405.log"}},
      {L"  a", {L"", L"a"}},
      // Backslashes before a quotation mark: 2n give n and a quote; 2n+1 give n and a mark.
      {L"p a\\\\\"b c\" d", {L"p", L"a\\b c", L"d"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"a\\\\\"", {L"p", L"a\\"}},
      {L"p \"a b\\\" c", {L"p", L"a b\" c"}},
      // Elsewhere they are plain characters.
      {L"p a\\\\b c\\", {L"p", L"a\\\\b", L"c\\"}},
      // Quoted parts, empty arguments and doubled marks.
      {L"p a\"b c\"d", {L"p", L"ab cd"}},
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"p \"a\"\"b\" c", {L"p", L"a\"b c"}},  // the last mark opens a part again
      {L"p \"a\"\" b\"", {L"p", L"a\"", L"b"}},
      {L"p \"\"\"a\"\"\"", {L"p", L"\"a\""}},
      {L"p \"open to the end", {L"p", L"open to the end"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(CommandLineToArgv(c.line), c.arguments) << ToUtf8(c.line);
}

TEST(BuildCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::wstring> table[] = {
      {L"/usr/bin/zenity", L"--file-selection", L"--directory", L"--filename=/home/a b/"},
      {L"", L"", L"a b", L"tab\there", L"q\"uote", L"\\\\server\\", L"end\\", L"x\\\"y\\"},
  };
  std::wstring line;
  for (const auto& arguments : table) {
    ASSERT_TRUE(BuildCommandLine(arguments, &line));
    EXPECT_EQ(CommandLineToArgv(line), arguments) << ToUtf8(line);
  }
  // Random arguments from the characters that matter.
  std::mt19937 generator(11);
  const std::wstring alphabet = L"ab \t\"\\";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::wstring> arguments = {L"prog"};
    for (int count = generator() % 4; count >= 0; --count) {
      std::wstring argument;
      for (int length = generator() % 7; length > 0; --length)
        argument.push_back(alphabet[generator() % alphabet.size()]);
      arguments.push_back(argument);
    }
    ASSERT_TRUE(BuildCommandLine(arguments, &line));
    ASSERT_EQ(CommandLineToArgv(line), arguments) << ToUtf8(line);
  }
  EXPECT_FALSE(BuildCommandLine({}, &line));
  EXPECT_FALSE(BuildCommandLine({L"a\"b"}, &line));
}

std::wstring Quoted(const std::string& path) { return L"\"" + FromUtf8(path) + L"\""; }

ProcessStartInfo Start(const std::wstring& commandLine, const std::wstring& applicationPath = {},
                       const std::wstring& workingFolder = {}, RunAs runAs = RunAs::Caller) {
  ProcessStartInfo info;
  info.applicationPath = applicationPath;
  info.commandLine = commandLine;
  info.workingFolder = workingFolder;
  info.runAs = runAs;
  return info;
}

struct Finished {
  long error = -1;
  int exitCode = -1;
  std::string output;
};

Finished RunToEnd(ProcessStartInfo info) {
  info.captureOutput = true;
  Finished result;
  Process process;
  result.error = CreateProcess(info, &process);
  if (result.error != 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (process.readOutput(&result.output, 200) && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(process.wait(20000), ExitWait::Exited);
  result.exitCode = process.exitCode();
  return result;
}

Finished RunProbe(const std::wstring& commands, RunAs runAs = RunAs::Caller,
                  const std::wstring& folder = {}, const std::string& probe = kProbe) {
  return RunToEnd(Start(Quoted(probe) + L" " + commands, {}, folder, runAs));
}

// Every value of "key=value" lines for key.
std::vector<std::string> Values(const std::string& output, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0)
      values.push_back(line.substr(key.size() + 1));
  return values;
}

std::string Value(const std::string& output, const std::string& key) {
  const auto values = Values(output, key);
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

// What the child reads on standard input is the given text, then its end; the given variables
// replace inherited ones of the same name and add the others.
TEST(CreateProcess, ChildGetsTheGivenInputAndVariables) {
  ScopedEnvironment inherited({{"PROBE_REPLACED", "old"}});
  ProcessStartInfo info = Start(Quoted(kProbe) + L" stdin env PROBE_REPLACED env PROBE_ADDED fds");
  info.standardInput = "first line\nsecond";
  info.environment = {"PROBE_REPLACED=new", "PROBE_ADDED=more=value"};
  const Finished run = RunToEnd(info);
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(Value(run.output, "stdin"), "first line|second");
  EXPECT_EQ(Value(run.output, "PROBE_REPLACED"), "new");
  EXPECT_EQ(Value(run.output, "PROBE_ADDED"), "more=value");
  EXPECT_EQ(Value(run.output, "fds"), "");
  Process process;
  info.standardInput.assign(kStandardInputLimit + 1, 'x');
  EXPECT_EQ(CreateProcess(info, &process), kErrorInvalidParameter);
  info.standardInput.clear();
  info.environment = {"NO_EQUALS_SIGN"};
  EXPECT_EQ(CreateProcess(info, &process), kErrorInvalidParameter);
}

TEST(CreateProcess, ChildReceivesTheSplitArguments) {
  const std::wstring line = Quoted(kProbe) + L" args \"a b\" c\\\"d e\\\\\"f g\" h\\\\i \"\"";
  const Finished run = RunToEnd(Start(line));
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(Values(run.output, "arg"),
            (std::vector<std::string>{kProbe, "args", "a b", "c\"d", "e\\f g", "h\\\\i", ""}));

  // A separate program path with a line that starts with a blank, as the silent install does.
  const Finished separate = RunToEnd(Start(L" args /DIR=\"/x y/\"", FromUtf8(kProbe)));
  ASSERT_EQ(separate.error, 0);
  EXPECT_EQ(Values(separate.output, "arg"), (std::vector<std::string>{"", "args", "/DIR=/x y/"}));
}

TEST(CreateProcess, RunsInTheWorkingFolderAndPassesTheExitCode) {
  test_support::TempDir folder;
  const Finished run = RunProbe(L"cwd exit 7", RunAs::Caller, FromUtf8(folder.path()));
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(Value(run.output, "cwd"), fs::canonical(folder.path()).string());
  EXPECT_EQ(run.exitCode, 7);

  Process process;
  EXPECT_EQ(CreateProcess(Start(Quoted(kProbe), {}, FromUtf8(folder.file("missing"))), &process),
            kErrorDirectory);
  EXPECT_FALSE(process.valid());
}

TEST(CreateProcess, ProgramsThatCannotRunGiveWindowsErrors) {
  test_support::TempDir folder;
  const auto write = [&](const std::string& name, const std::string& content, fs::perms mode) {
    std::ofstream(folder.file(name)) << content;
    fs::permissions(folder.file(name), mode);
    return FromUtf8(folder.file(name));
  };
  const std::wstring plain = write("plain", "#!/bin/sh\n", fs::perms::owner_read);
  const std::wstring garbage = write("garbage", "not a program\n", fs::perms::owner_all);
  const struct {
    std::wstring program;
    long error;
  } cases[] = {
      {FromUtf8(folder.file("missing")), kErrorFileNotFound},
      {L"lumarest-no-such-program", kErrorFileNotFound},
      {FromUtf8(folder.path()), kErrorAccessDenied},
      {garbage, kErrorBadExeFormat},
      {std::wstring(L"a\0b", 3), kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    Process process;
    EXPECT_EQ(CreateProcess(Start(L"x", c.program), &process), c.error) << ToUtf8(c.program);
    EXPECT_FALSE(process.valid());
  }
  // Root may read any file but runs only files with an execute bit.
  Process process;
  EXPECT_EQ(CreateProcess(Start(L"x", plain), &process), kErrorAccessDenied);
}

TEST(CreateProcess, BareNamesAreFoundOnAbsolutePathEntriesOnly) {
  test_support::TempDir folder;
  fs::copy_file(kProbe, folder.file("lumarest-probe"));
  {
    ScopedEnvironment path({{"PATH", "relative:" + folder.path()}});
    EXPECT_EQ(FindProgramOnPath(L"lumarest-probe"), FromUtf8(folder.file("lumarest-probe")));
    const Finished run = RunToEnd(Start(L"lumarest-probe args"));
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(Values(run.output, "arg").at(0), "lumarest-probe");
  }
  ScopedEnvironment path({{"PATH", "."}});
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  EXPECT_EQ(FindProgramOnPath(L"lumarest-probe"), L"");
  fs::current_path(previous);
}

TEST(CreateProcess, ChildGetsNoDescriptorsIgnoredSignalsOrMask) {
  const int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {
  }, previousAction{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &previousAction);
  sigset_t block, previousMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &previousMask);

  const Finished run = RunProbe(L"fds signals");

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGUSR1, &previousAction, nullptr);
  close(leaked);
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(Value(run.output, "fds"), "");
  EXPECT_EQ(Value(run.output, "usr1_ignored"), "0");
  EXPECT_EQ(Value(run.output, "blocked"), "0");
}

// The program open on a descriptor runs, whatever its path names by then; standard input can be
// a descriptor the caller writes to after the start.
TEST(CreateProcess, RunsTheProgramOnTheDescriptorWithTheInputDescriptor) {
  test_support::TempDir folder;
  const std::string copy = folder.file("probe");
  fs::copy_file(kProbe, copy);
  const int program = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  test_support::WriteFile(copy + ".other", "#!/bin/sh\necho replaced\n");
  fs::rename(copy + ".other", copy);  // the path now names another file
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ProcessStartInfo info = Start(Quoted(copy) + L" stdin fds");
  info.programFd = program;
  info.standardInputFd = input[0];
  info.captureOutput = true;
  Process process;
  ASSERT_EQ(CreateProcess(info, &process), 0);
  close(program);
  close(input[0]);
  ASSERT_EQ(write(input[1], "written later", 13), 13);
  close(input[1]);
  std::string output;
  while (process.readOutput(&output, 200)) {
  }
  EXPECT_EQ(process.wait(20000), ExitWait::Exited);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(Value(output, "stdin"), "written later");
  EXPECT_EQ(Value(output, "fds"), "");  // neither descriptor is left open in the child
  EXPECT_EQ(output.find("replaced"), std::string::npos);
}

TEST(Process, WaitTimesOutThenSeesTheEnd) {
  Process process;
  ASSERT_EQ(CreateProcess(Start(Quoted(kProbe) + L" sleep 60000"), &process), 0);
  EXPECT_EQ(process.wait(50), ExitWait::TimedOut);
  ASSERT_EQ(kill(process.id(), SIGKILL), 0);
  EXPECT_EQ(process.wait(-1), ExitWait::Exited);
  EXPECT_EQ(process.exitCode(), 128 + SIGKILL);
  EXPECT_EQ(process.wait(0), ExitWait::Exited);  // asked again: still the same answer
  EXPECT_EQ(Process().wait(0), ExitWait::Failed);
}

// The state letter of /proc/<pid>/stat, or 0 when there is no such process (reaped). The process
// may be reaped between the open and the read, which then fails with ESRCH: ReadFile gives "".
char ProcessState(pid_t pid) {
  const std::string text = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Process, DroppedChildrenAreReapedAndOtherChildrenLeftAlone) {
  // A child of other code, ended and not yet waited for.
  const pid_t foreign = fork();
  if (foreign == 0) _exit(42);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(foreign) == 'Z'; }));

  pid_t ended = 0, running = 0;
  {
    Process first, second;
    ASSERT_EQ(CreateProcess(Start(Quoted(kProbe)), &first), 0);
    ASSERT_EQ(CreateProcess(Start(Quoted(kProbe) + L" sleep 300"), &second), 0);
    ended = first.id();
    running = second.id();
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(ended) == 'Z'; }));
    Process moved = std::move(second);  // the handle changes hands and is then dropped
  }
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(ended) == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(running) == 0; }));

  EXPECT_EQ(ProcessState(foreign), 'Z');
  int status = 0;
  ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(ListProcesses, NamesRunningExecutablesInIdOrder) {
  test_support::TempDir folder;
  const std::string copy = folder.file("LumarestStudio");
  fs::copy_file(kProbe, copy);
  Process original, deleted;
  ASSERT_EQ(CreateProcess(Start(Quoted(kProbe) + L" sleep 60000"), &original), 0);
  ASSERT_EQ(CreateProcess(Start(Quoted(copy) + L" sleep 60000"), &deleted), 0);
  fs::remove(copy);  // the running program's file is gone: the list still names it

  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(ListProcesses(&entries));
  ASSERT_GT(entries.size(), 2u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
  const auto nameOf = [&](pid_t pid) {
    for (const ProcessEntry& entry : entries)
      if (entry.id == pid) return entry.exeName;
    return std::wstring(L"<absent>");
  };
  EXPECT_EQ(nameOf(original.id()), FromUtf8(fs::path(kProbe).filename().string()));
  EXPECT_EQ(nameOf(deleted.id()), L"LumarestStudio");
  EXPECT_EQ(nameOf(getpid()), FromUtf8(fs::read_symlink("/proc/self/exe").filename().string()));

  for (Process* p : {&original, &deleted}) {
    kill(p->id(), SIGKILL);
    EXPECT_EQ(p->wait(10000), ExitWait::Exited);
  }
}

// Starting as the invoking user needs root; "nobody" stands in for the user and runs a copy of
// the probe that it can reach.
class InvokingUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("starting a program as another user needs root");
    probe_ = reachable_.copy(kProbe);
  }
  Finished RunProbe(const std::wstring& commands, RunAs runAs = RunAs::Caller,
                    const std::wstring& folder = {}) {
    return ::RunProbe(commands, runAs, folder, probe_);
  }
  static constexpr uid_t kNobody = test_support::kOtherUser;
  test_support::FolderForOtherUser reachable_;
  std::string probe_;
};

TEST_F(InvokingUserTest, ChildRunsAsTheUserWithTheUsersEnvironment) {
  ScopedEnvironment vars({{"PKEXEC_UID", std::nullopt},
                          {"SUDO_UID", std::to_string(kNobody)},
                          {"LUMAREST_PROBE_MARKER", "root's"},
                          {"LANG", "C.UTF-8"},
                          {"DISPLAY", ":7"},
                          {"XAUTHORITY", "relative/path"}});
  const Finished run = RunProbe(
      L"ids cwd env HOME env USER env LOGNAME env PATH env LUMAREST_PROBE_MARKER env LANG "
      L"env DISPLAY env XAUTHORITY",
      RunAs::InvokingUser);
  ASSERT_EQ(run.error, 0);
  std::optional<UserAccount> account;
  ASSERT_EQ(FindInvokingUser(&account), 0);
  ASSERT_TRUE(account);
  std::string groups;
  for (gid_t g : account->groups) groups += std::to_string(g) + ",";
  EXPECT_EQ(Value(run.output, "uid"), std::to_string(kNobody));
  EXPECT_EQ(Value(run.output, "gid"), std::to_string(account->gid));
  EXPECT_EQ(Value(run.output, "groups"), groups);
  EXPECT_EQ(Value(run.output, "HOME"), account->home);
  // The user's home, or "/" when it cannot be entered (nobody's does not exist).
  EXPECT_EQ(Value(run.output, "cwd"), fs::is_directory(account->home) ? account->home : "/");
  EXPECT_EQ(Value(run.output, "USER"), account->name);
  EXPECT_EQ(Value(run.output, "LOGNAME"), account->name);
  EXPECT_EQ(Value(run.output, "PATH"), "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
  EXPECT_EQ(Value(run.output, "LUMAREST_PROBE_MARKER"), "<unset>");
  EXPECT_EQ(Value(run.output, "LANG"), "C.UTF-8");
  EXPECT_EQ(Value(run.output, "DISPLAY"), ":7");
  EXPECT_EQ(Value(run.output, "XAUTHORITY"), "<unset>");

  // The caller's own identity when asked for it.
  const Finished own = RunProbe(L"ids env LUMAREST_PROBE_MARKER");
  EXPECT_EQ(Value(own.output, "uid"), "0");
  EXPECT_EQ(Value(own.output, "LUMAREST_PROBE_MARKER"), "root's");
}

TEST_F(InvokingUserTest, PkexecWinsOverSudoAndRootStaysRoot) {
  {
    ScopedEnvironment vars({{"PKEXEC_UID", std::to_string(kNobody)}, {"SUDO_UID", "0"}});
    EXPECT_EQ(Value(RunProbe(L"ids", RunAs::InvokingUser).output, "uid"), std::to_string(kNobody));
  }
  {
    // Root started the installer itself: nobody else to act for.
    ScopedEnvironment vars({{"PKEXEC_UID", std::nullopt}, {"SUDO_UID", "0"}});
    EXPECT_EQ(Value(RunProbe(L"ids", RunAs::InvokingUser).output, "uid"), "0");
  }
  {
    ScopedEnvironment vars({{"PKEXEC_UID", std::nullopt}, {"SUDO_UID", std::nullopt}});
    EXPECT_EQ(Value(RunProbe(L"ids", RunAs::InvokingUser).output, "uid"), "0");
  }
}

TEST_F(InvokingUserTest, UnknownUserStartsNothing) {
  for (const char* bad : {"abc", "", "-1", "4000000000", "99999999", "1000x"}) {
    ScopedEnvironment vars({{"PKEXEC_UID", bad}, {"SUDO_UID", std::to_string(kNobody)}});
    Process process;
    EXPECT_EQ(CreateProcess(Start(Quoted(probe_), {}, {}, RunAs::InvokingUser), &process),
              kErrorNoneMapped)
        << bad;
    EXPECT_FALSE(process.valid());
  }
}

TEST_F(InvokingUserTest, WorkingFolderIsEnteredWithTheUsersRights) {
  test_support::TempDir folder;  // mode 0700, owned by root
  ScopedEnvironment vars({{"PKEXEC_UID", std::to_string(kNobody)}});
  Process process;
  EXPECT_EQ(CreateProcess(Start(Quoted(probe_), {}, FromUtf8(folder.path()), RunAs::InvokingUser),
                          &process),
            kErrorDirectory);
  EXPECT_EQ(RunProbe(L"cwd", RunAs::Caller, FromUtf8(folder.path())).error, 0);
}

}  // namespace
