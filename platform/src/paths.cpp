/*
 * Works out where the program keeps its files and opens or creates them without being led astray
 * by links. A system root from the settings, when set, is put before the built-in locations, so a
 * whole tree can be moved elsewhere. Paths are wide strings at the interface and native bytes
 * towards the system calls. Private folders are accepted only after the folders above them have
 * been checked, and files are checked through the opened descriptor before any content is touched.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  // getpwuid_r keeps the strings of the entry in this buffer, so pw_dir must be copied out before
  // it goes. An account that does not fit counts as not found, and the result is "/".
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_dir;
  return "/";
}

// A redirected location exists as soon as someone asks for it, so callers can use it at once.
std::string UnderRoot(const std::string& root, const std::string& relative) {
  const std::string path = root + relative;
  std::error_code ignored;
  fs::create_directories(path, ignored);
  return path;
}

std::string Reason(const fs::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// A folder above a private one: root's or the running user's, and changeable by no one else
// unless sticky (others may then add entries but not rename or remove ours).
bool SafeFolderAbove(const fs::path& folder, const struct stat& info, std::string& why) {
  if (!S_ISDIR(info.st_mode)) {
    why = Reason(folder, "not a folder");
    return false;
  }
  if (!TrustedOwner(info.st_uid)) {
    why = Reason(folder, "belongs to user " + std::to_string(info.st_uid));
    return false;
  }
  // Mode 1777, usual for /tmp, passes thanks to its sticky bit; 0775 fails on the group's write
  // bit.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
    why = Reason(folder, "writable by other users");
    return false;
  }
  return true;
}

// Checks every folder and link on the way to parent, both as written and as the links resolve.
bool SafeFoldersAbove(const fs::path& parent, std::string& why) {
  fs::path prefix;
  for (const fs::path& part : parent) {
    // For /a/b the prefixes are /, /a and /a/b. lstat looks at a link itself, so its owner is
    // judged here and its target in the second pass.
    prefix /= part;
    struct stat info {};
    if (lstat(prefix.c_str(), &info) != 0) {
      why = Reason(prefix, std::strerror(errno));
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!TrustedOwner(info.st_uid)) {
        why = Reason(prefix, "a symbolic link of user " + std::to_string(info.st_uid));
        return false;
      }
    } else if (!SafeFolderAbove(prefix, info, why)) {
      return false;
    }
  }
  std::error_code error;
  const fs::path real = fs::canonical(parent, error);
  if (error) {
    why = Reason(parent, error.message());
    return false;
  }
  prefix.clear();
  // The canonical path holds no links, so a link met here was put in since and is refused as not a
  // folder.
  for (const fs::path& part : real) {
    prefix /= part;
    struct stat info {};
    if (lstat(prefix.c_str(), &info) != 0) {
      why = Reason(prefix, std::strerror(errno));
      return false;
    }
    if (!SafeFolderAbove(prefix, info, why)) return false;
  }
  return true;
}

}  // namespace

std::string ToNativePath(const std::wstring& path) { return ToAnsi(path); }
std::wstring FromNativePath(const std::string& path) { return ToWide(path, CodePage::Ansi); }

std::string SystemRoot() { return EnvironmentSetting(kSystemRootVariable); }

// TMPDIR wins for every user, root included. The result ends in a slash so that callers can append
// a name; it is empty when root's private folder cannot be had.
std::wstring GetTempFolder() {
  std::string folder = EnvironmentSetting("TMPDIR");
  if (folder.empty() && geteuid() == 0) {
    // Root's own, as Windows gives every user theirs: in the shared /tmp any user could make or
    // block root's work folders before it does.
    folder = MachineDataFolder() + "/tmp";
    std::string why;
    if (!EnsurePrivateDirectory(folder, why)) {
      std::fprintf(stderr, "paths: no temporary folder: %s\n", why.c_str());
      return {};
    }
  } else if (folder.empty()) {
    const std::string root = SystemRoot();
    folder = root.empty() ? "/tmp" : UnderRoot(root, "/tmp");
  }
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, error), error);
  // When links cannot be resolved, the path is still tidied by its text alone.
  if (error) canonical = fs::path(folder).lexically_normal();
  std::string text = canonical.string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return FromNativePath(text);
}

std::wstring GetProgramFilesFolder() {
  const std::string root = SystemRoot();
  return FromNativePath(root.empty() ? "/opt" : UnderRoot(root, "/opt"));
}

std::wstring GetExecutablePath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::wstring() : FromNativePath(path.string());
}

std::wstring GetExecutableFolder() {
  return FromNativePath(fs::path(ToNativePath(GetExecutablePath())).parent_path().string());
}

std::string MachineDataFolder() { return SystemRoot() + "/var/lib/lumarest"; }

std::string MachineHivePath() { return MachineDataFolder() + "/registry/machine.hive"; }

// Under a system root the location is fixed and neither HOME nor XDG_CONFIG_HOME has a say.
std::string UserHivePath() {
  const std::string root = SystemRoot();
  if (!root.empty()) return root + "/home/config/lumarest/registry/user.hive";
  std::string config = Environment("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (config.empty() || config.front() != '/') config = HomeFolder() + "/.config";
  return config + "/lumarest/registry/user.hive";
}

// The parts are simply joined, so home must begin with a slash. The caller's XDG_CONFIG_HOME is
// not consulted.
std::string UserHivePathIn(const std::string& home) {
  return SystemRoot() + home + "/.config/lumarest/registry/user.hive";
}

std::wstring NormalizeSeparators(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\' || c == L'/') c = kPathSeparator;
  return path;
}

// stat follows links: a link to a regular file counts, a dangling one does not.
bool FileExists(const std::wstring& path) {
  struct stat info {};
  return stat(ToNativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::wstring& path) {
  struct stat info {};
  return stat(ToNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectories(const std::wstring& path) {
  std::error_code ignored;
  fs::create_directories(ToNativePath(path), ignored);
  // The outcome is judged by what exists now, so a folder that was already there is a success.
  return DirectoryExists(path);
}

// On false, why holds the path and the reason. An existing folder keeps its mode: 0755 is
// accepted, since others may read but not write, while 0775 is refused.
bool EnsurePrivateDirectory(const fs::path& dir, std::string& why) {
  why.clear();
  std::error_code error;
  fs::path target = fs::absolute(dir, error).lexically_normal();
  // "/a/b/" has an empty file name; its parent path is "/a/b", the folder meant.
  if (!target.has_filename()) target = target.parent_path();  // a trailing separator
  if (error || dir.empty() || target == target.root_path()) {
    why = Reason(dir, "not a folder that can be made private");
    return false;
  }
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, error);
  if (error) {
    why = Reason(parent, error.message());
    return false;
  }
  if (!SafeFoldersAbove(parent, why)) return false;

  // mkdir makes the folder or fails in one step, so created tells reliably whether it is ours.
  // Only then is the mode set below.
  const bool created = mkdir(target.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    why = Reason(target, std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) {
    why = Reason(target, std::strerror(errno));
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    why = Reason(target, "a symbolic link");
    return false;
  }
  // The decision is taken on the opened folder, so a swap after the lstat changes nothing.
  const int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = Reason(target, errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    return false;
  }
  // info is filled again from the descriptor; the owner and mode tests must not use the values
  // from lstat.
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    why = Reason(target, std::strerror(errno));
  } else if (info.st_uid != geteuid()) {
    why = Reason(target, "belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                             std::to_string(geteuid()));
    ok = false;
  } else if (created) {
    ok = fchmod(fd, 0700) == 0;  // exactly 0700, whatever the umask
    if (!ok) why = Reason(target, std::strerror(errno));
  } else if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    why = Reason(target, std::string("writable by group or others (mode ") + mode + ")");
    ok = false;
  }
  close(fd);
  return ok;
}

// Opens regular files only and returns -1 with errno set otherwise. O_NOFOLLOW guards the last
// component; links in the folders above are still followed.
int OpenNoFollow(const fs::path& path, int flags, mode_t mode) {
  const bool truncate = (flags & O_TRUNC) != 0;
  // A file to be written must have a single name, or a hard link could carry the change to a file
  // elsewhere. O_TRUNC counts as writing and is held back until the checks pass, so a refused file
  // keeps its content.
  const bool writing = (flags & O_ACCMODE) != O_RDONLY || truncate;
  // Non-blocking while checking, so a FIFO at the name cannot hold the open.
  const int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat info {};
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode) || (writing && info.st_nlink != 1))
    error = EINVAL;
  else if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  else if (truncate && ftruncate(fd, 0) != 0)
    error = errno;
  if (error != 0) {
    close(fd);
    // close may change errno, so the saved reason is put back after it.
    errno = error;
    return -1;
  }
  return fd;
}

// Takes the modes of fopen: "w+x" becomes O_RDWR, O_CREAT, O_TRUNC and O_EXCL. An unknown letter
// fails with EINVAL.
std::FILE* OpenNoFollowStream(const fs::path& path, const char* mode) {
  int access = 0, flags = 0;
  switch (mode ? mode[0] : '\0') {
    case 'r':
      access = O_RDONLY;
      break;
    case 'w':
      access = O_WRONLY;
      flags = O_CREAT | O_TRUNC;
      break;
    case 'a':
      access = O_WRONLY;
      flags = O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  bool update = false;
  for (const char* c = mode + 1; *c; ++c) {
    // 'b' makes no difference on POSIX systems, and 'e' adds nothing because OpenNoFollow sets
    // close-on-exec anyway.
    if (*c == '+')
      update = true;
    else if (*c == 'x')
      flags |= O_EXCL;
    else if (*c != 'b' && *c != 'e') {
      errno = EINVAL;
      return nullptr;
    }
  }
  const int fd = OpenNoFollow(path, (update ? O_RDWR : access) | flags);
  if (fd < 0) return nullptr;
  // Creation and truncation are already done and fdopen does not repeat them, so it gets just the
  // first letter and the plus.
  const char streamMode[] = {mode[0], update ? '+' : '\0', '\0'};
  std::FILE* stream = fdopen(fd, streamMode);
  if (!stream) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace platform
