#include "install/preinstall_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "install/installer_launch.h"
#include "install/work_files.h"
#include "platform/disk_space.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenameValue[] = L"PendingFileRenameOperations";
constexpr wchar_t kNetFrameworkKey[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";
constexpr std::size_t kVersionCapacity = 260;
constexpr std::size_t kRequirementLineCapacity = 1024;

// The strings of a REG_MULTI_SZ value, or nothing when it is missing or of another type.
std::vector<std::wstring> ReadStringList(const wchar_t* subKey, const wchar_t* valueName) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, subKey, platform::KEY_ALL_ACCESS,
                              &key) != platform::kRegSuccess)
    return {};
  std::uint32_t type = 0, size = 0;
  std::vector<std::uint8_t> data;
  long result = platform::RegQueryValueExW(key, valueName, &type, nullptr, &size);
  if (result == platform::kRegSuccess) {
    data.resize(size);
    result = platform::RegQueryValueExW(key, valueName, &type, data.data(), &size);
  }
  platform::RegCloseKey(key);
  if (result != platform::kRegSuccess || type != platform::REG_MULTI_SZ) return {};
  std::vector<std::wstring> strings;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < std::min<std::size_t>(size, data.size()); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit != u'\0') {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) break;  // the empty string that ends the list
    strings.push_back(platform::FromUtf16(current));
    current.clear();
  }
  if (!current.empty()) strings.push_back(platform::FromUtf16(current));
  return strings;
}

namespace fs = std::filesystem;

std::string Refusal(const fs::path& path, const std::string& what) {
  return path.string() + ": " + what;
}

// An existing entry on the way to the installation folder; last: the folder itself. A link of
// root's passes here: where it leads is checked on the resolved path.
bool RootOnlyEntry(const fs::path& path, const struct stat& info, bool last, std::string* why) {
  if (info.st_uid != 0) {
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
bool ResolvedPathRootOnly(const fs::path& path, bool last, std::string* why) {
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
    if (!RootOnlyEntry(entry, info, last && std::next(part) == resolved.end(), why)) return false;
  }
  return true;
}

// A missing folder on the way, made root's with mode 0755 whatever the umask; one that appeared
// meanwhile is checked like any existing entry, on the opened folder.
bool MakeRootFolder(const fs::path& path, bool last, std::string* why) {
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
    ok = RootOnlyEntry(path, info, last, why);
  if (ok && made && (fchown(fd, 0, 0) != 0 || fchmod(fd, 0755) != 0)) {
    *why = Refusal(path, std::strerror(errno));
    ok = false;
  }
  close(fd);
  return ok;
}

}  // namespace

bool MakeRootOnlyFolder(const std::wstring& folder, std::string* why) {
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
    if (!RootOnlyEntry(entries[existing], info, existing + 1 == entries.size(), why)) return false;
  }
  if (existing > 0 && !ResolvedPathRootOnly(entries[existing - 1], existing == entries.size(), why))
    return false;
  for (std::size_t i = existing; i < entries.size(); ++i) {
    if (!MakeRootFolder(entries[i], i + 1 == entries.size(), why)) return false;
  }
  return true;
}

ProductProcessState FindProductProcess(const std::wstring& processName,
                                       platform::ProcessEntry* found) {
  std::vector<platform::ProcessEntry> entries;
  if (!platform::ListProcesses(&entries) || entries.empty())
    return ProductProcessState::ListUnreadable;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].exeName != processName) continue;
    *found = entries[i];
    return ProductProcessState::Running;
  }
  return ProductProcessState::NotRunning;
}

bool HasRoomForInstallation(const std::wstring& installDir) {
  platform::DiskSpace space;
  return platform::GetDiskFreeSpace(installDir, &space) &&
         space.availableToUser > kRequiredFreeBytes;
}

bool IsFolderFitForSetup(const std::wstring& installDir, const CConfigure& config,
                         std::int32_t languageIndex) {
  for (const wchar_t c : installDir) {
    if (c == L'"' || c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      LOG(INFO) << platform::Sprintf(" Install folder refused: it holds the character U+%04X",
                                     static_cast<unsigned>(c));
      return false;
    }
  }
  SilentInstall install;
  install.downloadPath = DownloadPath(WorkDirPath(config), config);
  install.installDir = installDir;
  install.softwareName = config.Software_name;
  install.languageIndex = languageIndex;
  install.downloaderId = config.Downloader_id;
  const std::size_t length = SetupCommandLine(install, platform::GetLocalTime()).size();
  if (length < kSetupCommandLineCapacity) return true;
  LOG(INFO) << platform::Sprintf(
      " Install folder refused: the setup's command line would be %zu characters, over %zu", length,
      kSetupCommandLineCapacity - 1);
  return false;
}

bool IsPendingRename(const std::wstring& folder) {
  const std::wstring inside = folder + platform::kPathSeparator;
  for (const std::wstring& entry : ReadStringList(kSessionManagerKey, kPendingRenameValue)) {
    if (entry.find(inside) != std::wstring::npos) return true;
  }
  return false;
}

std::wstring FolderWithoutPendingRename(const std::wstring& folder, bool* touched) {
  *touched = IsPendingRename(folder);
  if (!*touched) return folder;
  // The list is finite, so some number is free of it.
  for (int n = 1;; ++n) {
    std::wstring alternative = folder + L" " + std::to_wstring(n);
    if (!IsPendingRename(alternative)) return alternative;
  }
}

std::string ProductServiceName(std::int32_t softwareId) {
  switch (softwareId) {
    case 6:
      return "LumarestWinAdService";
    case 105:
      return "LumarestDataRecoveryService";
    default:
      return {};
  }
}

int StopProductService(std::int32_t softwareId, platform::ServiceManager& manager,
                       const platform::ServiceStopTiming& timing) {
  const std::string name = ProductServiceName(softwareId);
  if (name.empty()) return platform::kServiceStopDone;
  return platform::StopService(manager, name, timing);
}

std::array<std::uint32_t, 4> ParseVersion(const std::wstring& text) {
  std::array<std::uint32_t, 4> numbers{};
  std::size_t start = 0;
  for (std::uint32_t& number : numbers) {
    if (start > text.size()) break;
    for (std::size_t i = start; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
      number = number * 10 + static_cast<std::uint32_t>(text[i] - L'0');
    const std::size_t dot = text.find(L'.', start);
    start = dot == std::wstring::npos ? text.size() + 1 : dot + 1;
  }
  return numbers;
}

std::wstring ReadNeededNetFrameworkVersion(const std::wstring& installDir) {
  const std::wstring path = installDir + platform::kPathSeparator + L"NetFrameCheck.db";
  if (!platform::FileExists(path)) return {};
  std::FILE* file = platform::OpenNoFollowStream(platform::ToNativePath(path), "r");
  if (!file) return {};
  std::wstring needed;
  bool inSettings = false;
  char line[kRequirementLineCapacity];
  while (std::fgets(line, sizeof line, file)) {
    if (std::strlen(line) < 2) continue;
    const std::string text = line;
    if (text.find("[Text]") != std::string::npos) break;
    if (text.find("[Settings]") != std::string::npos) {
      inSettings = true;
      continue;
    }
    const auto equals = text.find('=');
    if (!inSettings || equals == std::string::npos) continue;
    if (text.compare(0, equals, "NetFrameworkVersion") == 0) {
      needed = platform::FromUtf8(text.substr(equals + 1));
      break;
    }
  }
  std::fclose(file);
  return needed;
}

std::wstring GetLocalNetFrameworkVersion() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kNetFrameworkKey,
                              platform::KEY_READ | platform::KEY_WOW64_32KEY,
                              &key) != platform::kRegSuccess)
    return {};
  std::wstring version;
  const long result = platform::RegGetString(key, L"Version", &version);
  platform::RegCloseKey(key);
  if (result != platform::kRegSuccess) return {};
  if (version.size() >= kVersionCapacity) version.resize(kVersionCapacity - 1);
  return version;
}

bool WillShowNetFrameCheck(const std::wstring& installDir) {
  const std::wstring needed = ReadNeededNetFrameworkVersion(installDir);
  if (needed.empty()) return false;
  const std::wstring installed = GetLocalNetFrameworkVersion();
  LOG(INFO) << " LocalNetFrame: " << platform::ToAnsi(installed)
            << ", NeedNetFrame: " << platform::ToAnsi(needed);
  const auto neededParts = ParseVersion(needed);
  const auto installedParts = ParseVersion(installed);
  for (std::size_t i = 0; i < neededParts.size(); ++i) {
    if (neededParts[i] != installedParts[i]) return neededParts[i] > installedParts[i];
  }
  return false;
}
