/*
 * Answers questions about the machine around an installation from the process list, the free disk
 * space, the registry store and a settings file. The folder questions rest on a string list read
 * from the registry store and on a trial build of the setup's command line. The framework question
 * joins two readers, one for the version stated in the product's folder and one for the version in
 * the registry store, and compares them part by part. No state is kept between calls, so an answer
 * holds only for the moment it was taken.
 */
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
  // The first query has no buffer and yields the size; the second fills a buffer of that size.
  long result = platform::RegQueryValueExW(key, valueName, &type, nullptr, &size);
  if (result == platform::kRegSuccess) {
    data.resize(size);
    result = platform::RegQueryValueExW(key, valueName, &type, data.data(), &size);
  }
  platform::RegCloseKey(key);
  if (result != platform::kRegSuccess || type != platform::REG_MULTI_SZ) return {};
  std::vector<std::wstring> strings;
  std::u16string current;
  // Two bytes, the low one first, make one UTF-16 unit: 0x41 0x00 is "A". The test on i + 1 drops
  // an odd last byte, and the smaller of the two sizes keeps the loop inside the buffer.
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
  // A list that ends without its closing zero still gives its last string.
  if (!current.empty()) strings.push_back(platform::FromUtf16(current));
  return strings;
}

}  // namespace

// An unreadable or empty list has its own answer, so that "could not look" is not taken for "not
// running". *found is written only on a match.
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
  // Exactly kRequiredFreeBytes is not enough, as the comparison is strict.
  return platform::GetDiskFreeSpace(installDir, &space) &&
         space.availableToUser > kRequiredFreeBytes;
}

bool IsFolderFitForSetup(const std::wstring& installDir, const CConfigure& config,
                         std::int32_t languageIndex) {
  // The characters are tested first, so the line measured below is built only from a folder that
  // may stand in it.
  if (const std::string problem = FolderCharacterProblem(installDir); !problem.empty()) {
    LOG(INFO) << problem;
    return false;
  }
  SilentInstall install;
  install.downloadPath = DownloadPath(WorkDirPath(config), config);
  install.installDir = installDir;
  install.softwareName = config.Software_name;
  install.languageIndex = languageIndex;
  install.downloaderId = config.Downloader_id;
  // The log's name depends on the time, so the current time is used for this trial line; nothing
  // is started.
  const std::size_t length = SetupCommandLine(install, platform::GetLocalTime()).size();
  // The capacity itself is already too long: the longest line accepted has
  // kSetupCommandLineCapacity - 1 characters, the number the log line gives.
  if (length < kSetupCommandLineCapacity) return true;
  LOG(INFO) << platform::Sprintf(
      " Install folder refused: the setup's command line would be %zu characters, over %zu", length,
      kSetupCommandLineCapacity - 1);
  return false;
}

bool IsPendingRename(const std::wstring& folder) {
  // The added separator keeps neighbours apart: for /opt/App, an entry with /opt/App2/x does not
  // match, while /opt/App/x does. The text is looked for anywhere in the entry, so a prefix before
  // the path does no harm.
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
    // The number is always added to the original folder, so a second try gives "App 2" and not
    // "App 1 2". Only the pending renames are asked; the alternative may already exist on the
    // disk.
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
  // A product without a service counts as done, and the manager is not touched.
  if (name.empty()) return platform::kServiceStopDone;
  return platform::StopService(manager, name, timing);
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
    // Fewer than two characters is an empty line holding just its newline.
    if (std::strlen(line) < 2) continue;
    const std::string text = line;
    if (text.find("[Text]") != std::string::npos) break;
    if (text.find("[Settings]") != std::string::npos) {
      inSettings = true;
      continue;
    }
    const auto equals = text.find('=');
    if (!inSettings || equals == std::string::npos) continue;
    // The name must fill the line from its first character up to "=", so a leading space or one
    // before the "=" makes it another key.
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
  // KEY_WOW64_32KEY picks the 32-bit view of the registry.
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
  // Without a stated need there is nothing to compare, and the registry store is not read.
  if (needed.empty()) return false;
  const std::wstring installed = GetLocalNetFrameworkVersion();
  LOG(INFO) << " LocalNetFrame: " << OutsideText(installed)
            << ", NeedNetFrame: " << OutsideText(needed);
  const auto neededParts = ParseVersion(needed);
  const auto installedParts = ParseVersion(installed);
  for (std::size_t i = 0; i < neededParts.size(); ++i) {
    // The first differing part decides. Needed 4.8 against installed 4.7.2: the 4s are equal, then
    // 8 > 7 answers true, and the 2 is never looked at. Equal versions fall through to false.
    if (neededParts[i] != installedParts[i]) return neededParts[i] > installedParts[i];
  }
  return false;
}
