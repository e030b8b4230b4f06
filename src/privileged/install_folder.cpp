#include "privileged/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/format.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

std::string Refusal(const fs::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

// An existing entry on the way to the installation folder; last: the folder itself. A link of
// root's or the owner's passes here: where it leads is checked on the resolved path.
bool TrustedEntry(const fs::path& path, const struct stat& info, bool last, uid_t owner,
                  std::string* why) {
  if (info.st_uid != 0 && info.st_uid != owner) {
    *why = Refusal(path, "belongs to user " + std::to_string(info.st_uid));
    return false;
  }
  if (S_ISLNK(info.st_mode)) return true;
  if (!S_ISDIR(info.st_mode)) {
    *why = Refusal(path, "not a folder");
    return false;
  }
  // In a sticky folder others may add entries but not replace root's.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(info.st_mode & S_ISVTX))) {
    *why = Refusal(path, "writable by other users");
    return false;
  }
  return true;
}

// Every entry from "/" down to path, which exists; last: path is the installation folder.
bool ResolvedPathTrusted(const fs::path& path, bool last, uid_t owner, std::string* why) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) {
    *why = Refusal(path, error.message());
    return false;
  }
  fs::path entry;
  for (auto part = resolved.begin(); part != resolved.end(); ++part) {
    entry /= *part;
    struct stat info {};
    if (lstat(entry.c_str(), &info) != 0) {
      *why = Refusal(entry, std::strerror(errno));
      return false;
    }
    if (!TrustedEntry(entry, info, last && std::next(part) == resolved.end(), owner, why))
      return false;
  }
  return true;
}

// A missing folder on the way, made root's with mode 0755 whatever the umask; one that appeared
// meanwhile is checked like any existing entry, on the opened folder.
bool MakeRootFolder(const fs::path& path, bool last, uid_t owner, std::string* why) {
  const bool made = mkdir(path.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    *why = Refusal(path, std::strerror(errno));
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why =
        Refusal(path, errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok)
    *why = Refusal(path, std::strerror(errno));
  else
    ok = TrustedEntry(path, info, last, owner, why);
  if (ok && made && (fchown(fd, 0, 0) != 0 || fchmod(fd, 0755) != 0)) {
    *why = Refusal(path, std::strerror(errno));
    ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace

std::string FolderCharacterProblem(const std::wstring& folder) {
  for (const wchar_t c : folder) {
    if (c == L'"' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
      return platform::Sprintf(" Install folder refused: it holds the character U+%04X",
                               static_cast<unsigned>(c));
  }
  return "";
}

bool MakeRootOnlyFolder(const std::wstring& folder, std::string* why, uid_t owner) {
  const fs::path path = fs::path(platform::ToNativePath(folder)).lexically_normal();
  if (!path.is_absolute()) {
    *why = Refusal(path, "not an absolute path");
    return false;
  }
  std::vector<fs::path> entries;  // "/", "/opt", ..., the folder
  for (const fs::path& part : path) {
    if (!part.empty()) entries.push_back(entries.empty() ? part : entries.back() / part);
  }
  std::size_t existing = 0;
  for (; existing < entries.size(); ++existing) {
    struct stat info {};
    if (lstat(entries[existing].c_str(), &info) != 0) {
      if (errno == ENOENT) break;
      *why = Refusal(entries[existing], std::strerror(errno));
      return false;
    }
    if (!TrustedEntry(entries[existing], info, existing + 1 == entries.size(), owner, why))
      return false;
  }
  if (existing > 0 &&
      !ResolvedPathTrusted(entries[existing - 1], existing == entries.size(), owner, why))
    return false;
  for (std::size_t i = existing; i < entries.size(); ++i) {
    if (!MakeRootFolder(entries[i], i + 1 == entries.size(), owner, why)) return false;
  }
  return true;
}
