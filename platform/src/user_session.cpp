/*
 * Finds the user on whose behalf a root process runs and prepares what is needed to act as that
 * user. FindInvokingUser() turns the user id left in the environment by pkexec or sudo into an
 * account. From that account UserEnvironment() builds the variables for the user's programs,
 * checking the form of each value it takes over from the inherited environment, and
 * RunWithFileRightsOf() does file work under the account's ids. InvokingUserEnvironment() joins
 * the first two steps and falls back on the process's own environment when there is no such user.
 */
#include "platform/user_session.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace platform {
namespace {

constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

std::optional<std::string> Environment(const char* name) {
  const char* value = getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Ten digits are enough for a 32-bit id and too few to overflow strtoull, so its result needs no
// range check of its own.
bool ParseUserId(const std::string& text, uid_t* uid) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // The id -1 means "no user" or "leave unchanged" to system calls: 4294967294 still passes,
  // 4294967295 does not.
  if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

bool LookUpAccount(uid_t uid, UserAccount* account) {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit; the buffer doubles until it does or has reached 1 MiB.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return false;
  // The strings of the entry point into the local buffer, so they are copied into the account
  // before it goes.
  account->uid = found->pw_uid;
  account->gid = found->pw_gid;
  account->name = found->pw_name;
  account->home = found->pw_dir ? found->pw_dir : "/";
  account->shell = found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh";

  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // On a short array getgrouplist stores the needed count: with 40 groups the first call fails,
  // the array grows from 32 to 40 and the second succeeds. A failure that asks for no more room
  // ends the loop.
  while (getgrouplist(account->name.c_str(), account->gid, groups.data(), &count) < 0 &&
         count > static_cast<int>(groups.size()))
    groups.resize(static_cast<std::size_t>(count));
  groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  if (groups.empty()) groups.push_back(account->gid);
  account->groups = std::move(groups);
  return true;
}

// Printable ASCII without blanks: what display names and locale names consist of.
bool IsPlainToken(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  // Bytes from 0x80 up fail one of the two comparisons whether char is signed or not.
  for (const char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool IsAbsolutePathText(std::string_view text) {
  // PATH_MAX counts the terminating null, hence >= here.
  if (text.empty() || text[0] != '/' || text.size() >= PATH_MAX) return false;
  for (const unsigned char c : text)
    if (c < ' ' || c == 0x7f) return false;
  return true;
}

// A folder or socket of the user's runtime folder, not a link put there by someone else.
bool OwnedBy(const std::string& path, uid_t uid, mode_t type) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == uid;
}

}  // namespace

// Three outcomes: 0 with an account, 0 without one (not root, or started by root itself), and an
// error when an id is given but names no account. Callers must not take the error for "no user".
long FindInvokingUser(std::optional<UserAccount>* account) {
  account->reset();
  if (geteuid() != 0) return 0;
  std::optional<std::string> text = Environment("PKEXEC_UID");
  if (!text) text = Environment("SUDO_UID");
  if (!text) return 0;
  uid_t uid = 0;
  UserAccount found;
  if (!ParseUserId(*text, &uid) || !LookUpAccount(uid, &found)) return kErrorNoneMapped;
  if (uid != 0) *account = std::move(found);
  return 0;
}

std::vector<std::string> UserEnvironment(const UserAccount& account) {
  std::vector<std::string> environment = {
      "HOME=" + account.home,   "USER=" + account.name,           "LOGNAME=" + account.name,
      "SHELL=" + account.shell, std::string("PATH=") + kUserPath,
  };
  if (auto display = Environment("DISPLAY"); display && IsPlainToken(*display))
    environment.push_back("DISPLAY=" + *display);
  if (auto authority = Environment("XAUTHORITY"); authority && IsAbsolutePathText(*authority))
    environment.push_back("XAUTHORITY=" + *authority);
  // Which desktop the session is: it decides how the user's programs find its settings.
  if (auto desktop = Environment("XDG_CURRENT_DESKTOP"); desktop && IsPlainToken(*desktop))
    environment.push_back("XDG_CURRENT_DESKTOP=" + *desktop);
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC",
                           "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_MEASUREMENT"}) {
    auto value = Environment(name);
    // A slash would let a locale name act as a file path.
    if (value && IsPlainToken(*value) && value->find('/') == std::string::npos)
      environment.push_back(std::string(name) + "=" + *value);
  }

  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  if (OwnedBy(runtime, account.uid, S_IFDIR)) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (OwnedBy(runtime + "/bus", account.uid, S_IFSOCK)) {
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
      // Returning here keeps the inherited bus address from being added as a second entry.
      return environment;
    }
  }
  if (auto bus = Environment("DBUS_SESSION_BUS_ADDRESS"); bus && IsPlainToken(*bus))
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
  return environment;
}

// On failure the environment is left as it was.
bool InvokingUserEnvironment(std::optional<UserAccount>* account,
                             std::vector<std::string>* environment, long* error) {
  *error = FindInvokingUser(account);
  if (*error != 0) return false;
  environment->clear();
  if (*account) {
    *environment = UserEnvironment(**account);
  } else {
    for (char** entry = environ; *entry; ++entry) environment->emplace_back(*entry);
  }
  return true;
}

// False means that work did not run; true says that it ran, not that it succeeded. The ids belong
// to a short-lived thread and end with it, so the caller's rights stay as they are.
bool RunWithFileRightsOf(const UserAccount& account, const std::function<void()>& work) {
  bool taken = false;
  std::thread([&] {
    // Raw system calls: they change the calling thread only, where the C library's wrappers of
    // setgroups would change every thread of the process.
    if (syscall(SYS_setgroups, account.groups.size(), account.groups.data()) != 0) return;
    syscall(SYS_setfsgid, account.gid);
    syscall(SYS_setfsuid, account.uid);
    // Both answer the previous id whatever happens; an invalid id (-1) only asks.
    if (syscall(SYS_setfsuid, -1) != static_cast<long>(account.uid) ||
        syscall(SYS_setfsgid, -1) != static_cast<long>(account.gid))
      return;
    taken = true;
    work();
  }).join();
  return taken;
}

std::string EnvironmentValue(const std::vector<std::string>& environment, const std::string& name) {
  // The "=" keeps HOME from matching HOMEPAGE=x.
  const std::string prefix = name + "=";
  for (const std::string& entry : environment)
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  return {};
}

}  // namespace platform
