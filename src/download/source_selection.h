// Choosing the download source before the product installer is fetched, the machine's count of
// CDN failures that bans CDN sources, and the proxy settings report. The main window forwards
// its operations of the same names to these, passing what it holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "download/progress_display.h"

// What source selection needs from the main window.
struct SourceSelectionContext {
  // Software_name of the product configuration; names the product's uninstall key.
  std::wstring productName;
  // PrepareWorkDir: gives (and creates) the download work folder, with its trailing separator.
  std::function<bool(std::wstring* workFolder)> prepareWorkDir;
  // The installing page; the speed tests fill the first tenth of its bar. May be null.
  InstallProgressDisplay* display = nullptr;
};

// Selection modes (Downloader_type); any other value runs a speed test of every URL.
inline constexpr int kFirstServerUrl = 1;
inline constexpr int kFirstCdnUrl = 2;

inline constexpr int kSpeedTestWorkers = 3;
inline constexpr int kSpeedTestSeconds = 4;
// CDN failures after which CDN URLs are left out of speed tests on this machine.
inline constexpr int kCdnFailuresBeforeBan = 4;
inline constexpr const wchar_t* kCdnFailureValue = L"RequestTooMuchTimes";

// The chosen URL, or empty when none fits or every test failed.
std::wstring checkRemotePath(const std::vector<std::wstring>& urls, int mode,
                             const SourceSelectionContext& context);

// The installer link named by the download page at pageUrl (Cnet_download_url): the page's first
// data-dl-url='...' attribute, when a header request for it succeeds. Empty otherwise.
std::wstring getPageDownloadUrl(const std::wstring& pageUrl);

// Whether the count of CDN failures has reached kCdnFailuresBeforeBan.
bool isForbidCDN(const std::wstring& productName);
// Counts one more CDN failure; 1 when stored, else 0.
int addRequestTooMuchTimes(const std::wstring& productName);

// A text value of the product's uninstall key (machine hive). 1 and the text, or 0.
int readUninstallValue(const std::wstring& productName, const std::wstring& valueName,
                       std::wstring* text);
// Creates the key when needed and sets the value (REG_SZ); 1 or 0.
int writeUninstallValue(const std::wstring& productName, const std::wstring& valueName,
                        const std::wstring& text);

// Logs the user's proxy settings of the environment, and the proxy a transfer to address takes
// (proxy.h: explicit setting, environment, desktop settings and PAC, none), credentials hidden.
// 0 none, 1 an automatic-configuration address, 2 a proxy server, 3 a bypass list in the
// environment; when several are set, the highest.
int GetIEProxyConfig(const std::wstring& address = L"");
