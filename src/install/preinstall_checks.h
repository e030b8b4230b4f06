// Checks before an installation starts: the product not running, room on the drive, the folder
// free of pending renames, the product's service stopped; and, for the first start of the
// installed product, whether it will show its own framework check.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "platform/service_control.h"
#include "privileged/install_folder.h"
#include "privileged/setup_run.h"

class CConfigure;

enum class ProductProcessState : std::uint8_t { NotRunning, Running, ListUnreadable };

// Looks for a running process whose executable name is processName exactly (case matters); the
// first listed process (init) is never compared. *found gets the match.
ProductProcessState FindProductProcess(const std::wstring& processName,
                                       platform::ProcessEntry* found);

// More than this many bytes must be free for the installing user.
inline constexpr std::uint64_t kRequiredFreeBytes = 314572800;  // 300 MiB
// Whether the file system the folder will be on has more than kRequiredFreeBytes free for
// unprivileged users; false when that cannot be read.
bool HasRoomForInstallation(const std::wstring& installDir);

// Whether the setup can be given the installation folder on its command line (/DIR="..."): a
// quotation mark or a control character would end or bend the switch (Windows forbids them in
// paths too), and a line longer than the setup's limit would have to be cut. The line is built
// as the setup would get it, with the configuration's names and the language. Logs why not.
bool IsFolderFitForSetup(const std::wstring& installDir, const CConfigure& config,
                         std::int32_t languageIndex);

// Whether a pending rename of the registry store ("PendingFileRenameOperations", a string list
// under the session manager's key) names something inside the folder. A value of another type
// counts as none.
bool IsPendingRename(const std::wstring& folder);
// The folder, or when a pending rename touches it the first of "folder 1", "folder 2", ... that
// none touches. *touched tells whether the folder was replaced.
std::wstring FolderWithoutPendingRename(const std::wstring& folder, bool* touched);

// The service a product keeps running (by Software_id), empty for none.
std::string ProductServiceName(std::int32_t softwareId);
// Stops the product's service, when it has one, with the manager; 0 done or nothing to do, else
// the code of the step that failed (platform::StopService). The wait is bounded by timing.
int StopProductService(std::int32_t softwareId, platform::ServiceManager& manager,
                       const platform::ServiceStopTiming& timing = {});

// NetFrameworkVersion of the [Settings] section of <installDir>/NetFrameCheck.db; empty when
// the file, the section or the key is missing (reading stops at a [Text] line).
std::wstring ReadNeededNetFrameworkVersion(const std::wstring& installDir);
// The installed .NET Framework 4's version from the registry store; empty when missing.
std::wstring GetLocalNetFrameworkVersion();
// Whether the installed framework is older than the version the installed product needs.
bool WillShowNetFrameCheck(const std::wstring& installDir);
