// The user on whose behalf the installer runs.
//
// The installer runs as root (elevated through pkexec or sudo), but what it shows to the user -
// the installed product, web pages, the folder picker - runs as the user who started it, with
// that user's identity and session, never as root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

inline constexpr long kErrorNoneMapped = 1332;  // ERROR_NONE_MAPPED: no such account

// Who started the installer, when it must change identity to act for them: with root rights,
// the account of PKEXEC_UID, else of SUDO_UID. *account stays empty when no change is needed:
// the process is not root (it can only act as itself), neither variable is set, or the variable
// names root. A variable that is set but is not a decimal user id with an account answers
// kErrorNoneMapped: the caller must not fall back to acting as root. 0 otherwise.
long FindInvokingUser(std::optional<UserAccount>* account);

// The environment of a program started for `account`: HOME, USER, LOGNAME, SHELL and a default
// PATH from the account; the graphical session from this process's environment (DISPLAY,
// XAUTHORITY, XDG_CURRENT_DESKTOP, the locale variables, each only when well-formed);
// XDG_RUNTIME_DIR and the session bus in it when /run/user/<uid> belongs to the user, else this
// process's session bus address.
std::vector<std::string> UserEnvironment(const UserAccount& account);

// The environment programs started for the invoking user get: UserEnvironment() of the
// invoking user when there is one, this process's own environment otherwise. False (with the
// FindInvokingUser error in *error) when the invoking user is named but unknown.
bool InvokingUserEnvironment(std::optional<UserAccount>* account,
                             std::vector<std::string>* environment, long* error);

// Runs work on a thread of its own whose file-system identity is the account's (file-system user
// and group ids, supplementary groups): what it creates belongs to the user, and every file
// access is checked with the user's rights, so links and folders of theirs lead it nowhere they
// could not write themselves. The rest of the process keeps its identity; the thread ends with
// work. False, without running work, when the thread cannot take the identity.
bool RunWithFileRightsOf(const UserAccount& account, const std::function<void()>& work);

// The value of NAME in an environment of NAME=VALUE entries, or empty.
std::string EnvironmentValue(const std::vector<std::string>& environment, const std::string& name);

}  // namespace platform
