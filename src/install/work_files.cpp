/*
 * Derives the names and paths of one installation from its configuration, and makes or empties the
 * work folder. The product stem names the folder under the temporary folder, and the download's
 * file name is joined to it; the task file's path follows from that. Since the paths are computed
 * anew on each call, cleaning up finds the same files as long as the configuration and the
 * temporary folder stay the same.
 */
#include "install/work_files.h"

#include <unistd.h>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "platform/paths.h"

namespace {

bool IsLoaded(const CConfigure& config) { return config.loadState == CConfigure::kLoaded; }

// The work folders live in the shared temporary folder, so they must be the running user's own.
bool CreateWorkFolder(const std::wstring& path) {
  std::string why;
  if (platform::EnsurePrivateDirectory(platform::ToNativePath(path), why)) return true;
  LOG(INFO) << " Work folder " << OutsideText(platform::ToNativePath(path))
            << " refused: " << OutsideText(why);
  return false;
}

std::wstring AfterLastSlash(const std::wstring& address) {
  const auto slash = address.rfind(L'/');
  return slash == std::wstring::npos ? address : address.substr(slash + 1);
}

}  // namespace

std::wstring GetProductStem(const CConfigure& config) {
  const std::wstring& url = config.Download_url;
  const auto slash = url.rfind(L'/');
  // The first dot after the last slash ends the stem: in a/tool_x.1.exe the slash is at 1 and the
  // dot at 8, so six characters from 2 give tool_x.
  const auto dot = slash == std::wstring::npos ? std::wstring::npos : url.find(L'.', slash);
  if (dot == std::wstring::npos) return SafePathComponent(config.Software_name);
  return SafePathComponent(url.substr(slash + 1, dot - slash - 1));
}

std::wstring GetDownloadFileName(const CConfigure& config) {
  if (!IsLoaded(config)) return L"";
  std::wstring file = AfterLastSlash(config.Download_url);
  // Here the last dot counts, unlike in the stem: tool_x.1.exe keeps tool_x.1 before the version
  // is added.
  const auto dot = file.rfind(L'.');
  if (dot != std::wstring::npos) file.erase(dot);
  return SafePathComponent(file + config.Software_version + L".exe");
}

std::wstring WorkDirPath(const CConfigure& config) {
  const std::wstring temp = platform::GetTempFolder();
  if (temp.empty()) return {};
  // The stem is joined directly, so the temporary folder's path has to end with a separator.
  return temp + GetProductStem(config) + platform::kPathSeparator;
}

bool PrepareWorkDir(const CConfigure& config, std::wstring* workDir) {
  *workDir = WorkDirPath(config);
  return !workDir->empty() && CreateWorkFolder(*workDir);
}

bool GetProductPaths(const CConfigure& config, std::wstring* productDownloadFolder,
                     std::wstring* productFolderName, std::wstring* downloadUrl) {
  if (!IsLoaded(config)) return false;
  const std::wstring temp = platform::GetTempFolder();
  if (temp.empty()) return false;
  *productDownloadFolder = temp + GetProductStem(config);
  CreateWorkFolder(*productDownloadFolder);
  *productFolderName = SafePathComponent(config.Software_name);
  *downloadUrl = config.Download_url;
  return true;
}

std::wstring DownloadPath(const std::wstring& workDir, const CConfigure& config) {
  return workDir + GetDownloadFileName(config);
}

std::wstring GetInstallDir(const std::wstring& pathEditText,
                           const std::wstring& productFolderName) {
  std::wstring folder = platform::NormalizeSeparators(pathEditText);
  // The name may stand anywhere in the path: with "Tool", /opt/Tool/bin stays as it is, and so
  // does /opt/Toolbox. An empty name is always found, so nothing is added for it.
  if (folder.find(productFolderName) == std::wstring::npos)
    folder += platform::kPathSeparator + productFolderName;
  return folder;
}

void clearAppData(const CConfigure& config) {
  std::wstring workDir;
  // Nothing is deleted when the work folder is refused, as its contents may then belong to someone
  // else.
  if (!PrepareWorkDir(config, &workDir)) return;
  // unlink, not remove: without a loaded configuration the download path is the folder itself.
  const std::wstring download = DownloadPath(workDir, config);
  ::unlink(platform::ToNativePath(download).c_str());
  ::unlink(platform::ToNativePath(TaskFilePath(download)).c_str());
}
