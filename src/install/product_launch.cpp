#include "install/product_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"

namespace {

// A quoted first word, then words split at blanks.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  if (!command.empty() && command[0] == '"') {
    const auto close = command.find('"', 1);
    words.push_back(command.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    i = close == std::string::npos ? command.size() : close + 1;
  }
  while (i < command.size()) {
    const auto start = command.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    const auto end = command.find(' ', start);
    words.push_back(command.substr(start, end - start));
    i = end == std::string::npos ? command.size() : end;
  }
  return words;
}

// The user who started the installer: PKEXEC_UID (polkit) or SUDO_UID; the running user when
// the installer is not root. False when root started it directly: nothing runs as root.
bool InvokingUser(uid_t* uid) {
  if (geteuid() != 0) {
    *uid = getuid();
    return true;
  }
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(value, &end, 10);
    if (*end == '\0' && parsed != 0 && parsed < 0xFFFFFFFFul) {
      *uid = static_cast<uid_t>(parsed);
      return true;
    }
  }
  return false;
}

// Starts argv as the invoking user in folder (when not empty), detached and reaped at once: the
// intermediate child is waited for, the program itself is adopted by init. 0 or an errno value.
int Spawn(const std::vector<std::string>& argv, const std::string& folder) {
  if (argv.empty() || argv[0].empty()) return ENOENT;
  uid_t uid = 0;
  if (!InvokingUser(&uid)) return EPERM;
  const passwd* user = getpwuid(uid);
  if (!user) return EPERM;
  // Everything the child needs is made now: between fork and exec only plain system calls.
  const gid_t gid = user->pw_gid;
  int groupCount = 64;
  std::vector<gid_t> groups(groupCount);
  if (getgrouplist(user->pw_name, gid, groups.data(), &groupCount) < 0) {
    groups.resize(groupCount);
    getgrouplist(user->pw_name, gid, groups.data(), &groupCount);
  }
  groups.resize(groupCount);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("HOME=", 0) != 0 && text.rfind("USER=", 0) != 0 &&
        text.rfind("LOGNAME=", 0) != 0)
      environment.push_back(text);
  }
  environment.push_back(std::string("HOME=") + user->pw_dir);
  environment.push_back(std::string("USER=") + user->pw_name);
  environment.push_back(std::string("LOGNAME=") + user->pw_name);
  std::vector<char*> args, envp;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const bool dropRoot = geteuid() == 0;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    close(report[0]);
    if (fork() != 0) _exit(0);
    setsid();
    int error = 0;
    if (dropRoot &&
        (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      error = errno ? errno : EPERM;
    if (!error && dropRoot && (getuid() == 0 || geteuid() == 0)) error = EPERM;
    if (!error && !folder.empty() && chdir(folder.c_str()) != 0) error = errno;
    if (!error) {
      execvpe(args[0], args.data(), envp.data());
      error = errno;
    }
    [[maybe_unused]] auto written = write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return got == sizeof error ? error : 0;
}

}  // namespace

int StartTargetMainExe(const std::wstring& commandText) {
  std::wstring folder;
  const auto lastSeparator = commandText.rfind(platform::kPathSeparator);
  if (lastSeparator != std::wstring::npos && lastSeparator >= 1)
    folder = commandText.substr(1, lastSeparator);
  const int error =
      Spawn(SplitCommand(platform::ToNativePath(commandText)), platform::ToNativePath(folder));
  if (error == 0) return 0;
  LOG(INFO) << platform::Sprintf("CreateProcess failed (%d)", error);
  UsageEvents().reportEvent("Other", "StartWindowError", std::to_string(error), false);
  return -1;
}

int OpenAddress(const std::wstring& address) {
  return Spawn({"xdg-open", platform::ToNativePath(address)}, "") == 0 ? 0 : -1;
}
