/*
 * Finds the address the installer is fetched from and keeps the failure count that influences the
 * choice. checkRemotePath either takes the first URL of the wanted kind or runs SpeedTest on one
 * URL after another and picks the one that moved the most bytes. The count lives as text in the
 * product's uninstall key: addRequestTooMuchTimes raises it and isForbidCDN reads it back through
 * readUninstallValue. getPageDownloadUrl gets a link out of a web page instead, and
 * GetIEProxyConfig only reports settings. Failures come back as an empty string, false or 0.
 */
#include "download/source_selection.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diaglog/diagnostic_log.h"
#include "download/downloader.h"
#include "download/libcurl_tool.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "sysinfo/channel.h"
#include "telemetry/usage_events.h"

namespace {

constexpr const wchar_t* kUninstallKey =
    L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// In bytes, not characters: the buffer holds 130 UTF-16 units.
constexpr std::uint32_t kUninstallValueBytes = 260;

// The leading decimal number of the text, as atoi reads it; 0 when there is none.
int LeadingNumber(const std::wstring& text) {
  const std::string narrow = platform::ToAnsi(text);
  // Reading into a wider type lets large values be clamped: "99999999999" gives INT_MAX, "4 times"
  // gives 4 and "abc" gives 0.
  const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Each "scheme=address" entry of a proxy server list, with its login hidden.
std::string HideListCredentials(const std::string& list) {
  std::string shown;
  std::size_t begin = 0;
  // The <= lets an empty last entry through, so a list ending in ';' keeps that separator. The
  // loop ends because begin then becomes size + 1.
  while (begin <= list.size()) {
    std::size_t end = list.find(';', begin);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(begin, end - begin);
    const auto equals = entry.find('=');
    const auto scheme = entry.find("://");
    if (equals != std::string::npos && (scheme == std::string::npos || equals < scheme)) {
      entry = entry.substr(0, equals + 1) + platform::HideCredentials(entry.substr(equals + 1));
    } else {
      entry = platform::HideCredentials(entry);
    }
    if (begin) shown += ';';
    shown += entry;
    begin = end + 1;
  }
  return shown;
}

constexpr std::size_t kDownloadPageLimit = 200000;
// Includes the opening quote, so the link starts right after the marker. A double-quoted attribute
// does not match.
constexpr const char* kDownloadLinkMarker = "data-dl-url='";

void ShowProgress(InstallProgressDisplay* display, float percent) {
  if (display) display->showInstallProgress(percent);
}

// The page is someone else's document: only web addresses are followed, never file:// or the
// other schemes the transfer library knows.
bool IsWebAddress(const std::string& url) {
  // Without "://" this is the whole text, so a bare "http" would pass the scheme comparison; the
  // return line therefore looks for the separator again.
  std::string scheme = url.substr(0, url.find("://"));
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return url.find("://") != std::string::npos && (scheme == "http" || scheme == "https");
}

// Downloads the URL for a few seconds with a few workers into the work folder's "temp" file.
// Returns false when the download could not be set up; otherwise *moved holds the bytes it moved.
bool SpeedTest(const std::wstring& url, bool cdn, const std::wstring& workFolder,
               std::int64_t* moved, const std::function<void(int step)>& showStep) {
  const std::string testPath = platform::ToNativePath(workFolder + L"temp");
  const std::string testTaskFile = testPath + ".xml";
  bool tested = false;
  {
    // The download that follows finds the test's TLS sessions and kept connections.
    CDownloader downloader(platform::ToAnsi(url), testPath, testTaskFile, kSpeedTestWorkers,
                           ConnectionPool::process());
    if (downloader.downloadInit(cdn ? "TestSpeedCdn" : "TestSpeedService") == ERR_SUCCESS) {
      downloader.start();
      // The test lasts all four seconds even if the file is complete earlier, and blocks the
      // calling thread meanwhile. Files that finish in time therefore score their size, not their
      // speed.
      for (int step = 1; step <= kSpeedTestSeconds; ++step) {
        platform::SleepMs(1000);
        showStep(step);
      }
      *moved = downloader.downloadInfo().downloadedBytes;
      tested = true;
    }
    // Reached also when downloadInit failed. The thread must be over before the files are removed
    // below, or it could write the task file again.
    downloader.stop();
    downloader.waitForThread();  // it writes the task file as it ends
  }
  // Every URL's test starts from nothing.
  std::remove(testPath.c_str());
  std::remove(testTaskFile.c_str());
  return tested;
}

}  // namespace

// Modes 1 and 2 return the first URL of their kind untested, without regard to the CDN ban; other
// modes test the URLs in order. When no URL is of the wanted kind, the loop runs out and the
// result is empty.
std::wstring checkRemotePath(const std::vector<std::wstring>& urls, int mode,
                             const SourceSelectionContext& context) {
  const bool forbid = isForbidCDN(context.productName);
  LOG(INFO) << " isForbidCDN: " << (forbid ? 1 : 0);
  const int count = static_cast<int>(urls.size());
  int best = -1;
  std::int64_t bestBytes = 0;
  for (int i = 0; i < count; ++i) {
    const bool cdn = sysinfo::IsCdnUrl(urls[i]);
    if (mode == kFirstServerUrl || mode == kFirstCdnUrl) {
      if (cdn != (mode == kFirstCdnUrl)) continue;
      LOG(INFO) << " UrlUsed: " << OutsideText(urls[i]);
      return urls[i];
    }
    std::wstring workFolder;
    // Asked anew for each URL, ahead of the ban check. One failure gives up the whole selection,
    // even when an earlier URL has already been measured.
    if (!context.prepareWorkDir || !context.prepareWorkDir(&workFolder)) return {};
    if (cdn && forbid) continue;
    std::int64_t moved = 0;
    // Each URL owns an equal part of the first 10 percent. With two URLs, step 2 of the second one
    // shows 2/4 * 10 / 2 + 10 / 2 = 7.5.
    const auto showStep = [&](int step) {
      ShowProgress(context.display, (static_cast<float>(step) / kSpeedTestSeconds * 10) / count +
                                        static_cast<float>(i * 10) / count);
    };
    if (!SpeedTest(urls[i], cdn, workFolder, &moved, showStep)) continue;
    LOG(INFO) << " UrlDownloaded " << i << " " << moved;
    // As bestBytes starts at 0, a URL that moved nothing is never chosen.
    if (moved > bestBytes) {  // ties keep the earlier URL
      bestBytes = moved;
      best = i;
    }
    ShowProgress(context.display, static_cast<float>((i + 1) * 10) / count);
  }
  // Also reached with an empty list, or when the ban left out every URL.
  if (best < 0) {
    LOG(INFO) << " checkRemotePath fail: " << -1;
    return {};
  }
  // One digit for the first nine URLs, as the reports have always had; the tenth is "10".
  const std::string position = std::to_string(best + 1);
  UsageEvents().reportEvent("DownloaderInfo", "UrlUsed", position, false);
  LOG(INFO) << " UrlUsed: " << OutsideText(urls[best]);
  return urls[best];
}

std::wstring getPageDownloadUrl(const std::wstring& pageUrl) {
  if (pageUrl.empty()) return {};
  CLibcurlTool tool;
  std::string page;
  tool.getHttpContent(platform::ToAnsi(pageUrl), kDownloadPageLimit, page);
  const auto marker = page.find(kDownloadLinkMarker);
  if (marker == std::string::npos) return {};
  const auto start = marker + std::strlen(kDownloadLinkMarker);
  const auto end = page.find('\'', start);
  // Without a closing quote the link may be cut short by the page limit, so it is not used.
  if (end == std::string::npos) return {};
  const std::string link = page.substr(start, end - start);
  if (link.empty() || !IsWebAddress(link)) return {};
  std::string headers;
  // Only the result code matters; the headers themselves are not read.
  if (tool.getHttpHeader(link, headers) != CURLE_OK) return {};
  return platform::ToWide(link);
}

// Leaves *text untouched when it returns 0. The view flag must match the one used by the two
// writing functions, or a stored count would not be found here.
int readUninstallValue(const std::wstring& productName, const std::wstring& valueName,
                       std::wstring* text) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kUninstallKey + productName,
                              platform::KEY_ALL_ACCESS | platform::KEY_WOW64_32KEY,
                              &key) != platform::kRegSuccess) {
    return 0;
  }
  char16_t data[kUninstallValueBytes / sizeof(char16_t)] = {};
  // Goes in as the buffer's capacity and comes back as the length of the data, both in bytes.
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  const long result = platform::RegQueryValueExW(key, valueName, &type, data, &size);
  platform::RegCloseKey(key);
  if (result != platform::kRegSuccess) return 0;
  // Built from the returned length because the stored data need not end in a null; the next line
  // cuts at the first null if there is one.
  std::u16string value(data, size / sizeof(char16_t));
  value.resize(value.find(u'\0') == std::u16string::npos ? value.size() : value.find(u'\0'));
  *text = platform::FromUtf16(value);
  return 1;
}

int writeUninstallValue(const std::wstring& productName, const std::wstring& valueName,
                        const std::wstring& text) {
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kUninstallKey + productName,
                                platform::KEY_ALL_ACCESS | platform::KEY_WOW64_32KEY,
                                &key) != platform::kRegSuccess) {
    return 0;
  }
  const long result = platform::RegSetString(key, valueName, text);
  platform::RegCloseKey(key);
  return result == platform::kRegSuccess ? 1 : 0;
}

// A missing key or value means no ban. A stored "3" still allows CDN URLs, "4" bans them.
bool isForbidCDN(const std::wstring& productName) {
  std::wstring count;
  if (!readUninstallValue(productName, kCdnFailureValue, &count)) return false;
  return LeadingNumber(count) >= kCdnFailuresBeforeBan;
}

int addRequestTooMuchTimes(const std::wstring& productName) {
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kUninstallKey + productName,
                                platform::KEY_ALL_ACCESS | platform::KEY_WOW64_32KEY,
                                &key) != platform::kRegSuccess) {
    return 0;
  }
  // Read and increment in one transaction: concurrent runs each add their failure.
  const long result =
      platform::RegUpdateString(key, kCdnFailureValue, [](const std::wstring* stored) {
        // A missing, unreadable or negative count restarts at 1, "3" becomes "4" and so sets the
        // ban, and INT_MAX stays put instead of overflowing.
        const int previous = stored ? LeadingNumber(*stored) : 0;
        return std::to_wstring(previous < 1 ? 1 : (previous == INT_MAX ? INT_MAX : previous + 1));
      });
  platform::RegCloseKey(key);
  return result == platform::kRegSuccess ? 1 : 0;
}

namespace {

// Direct leaves the switch for the final return, which also answers for a value outside the
// enumeration.
const char* SourceText(platform::ProxySource source) {
  switch (source) {
    case platform::ProxySource::Explicit:
      return "explicit setting";
    case platform::ProxySource::Environment:
      return "environment";
    case platform::ProxySource::Desktop:
      return "desktop settings";
    case platform::ProxySource::Direct:
      break;
  }
  return "none found";
}

}  // namespace

int GetIEProxyConfig(const std::wstring& address) {
  const platform::ProxyConfig config = platform::GetProxyConfigForCurrentUser();
  // Reading the environment cannot fail: the query answers 1 with no error.
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  // The three checks run in rising order and each overwrites the result, so their order is what
  // makes the highest win: a proxy server with a bypass list gives 3.
  int result = 0;
  if (!config.autoConfigUrl.empty()) {
    result = 1;
    LOG(INFO) << " Proxy info1: " << OutsideText(platform::HideCredentials(config.autoConfigUrl));
  }
  if (!config.proxyServer.empty()) {
    result = 2;
    LOG(INFO) << " Proxy info2: " << OutsideText(HideListCredentials(config.proxyServer));
  }
  if (!config.proxyBypass.empty()) {
    result = 3;
    LOG(INFO) << " Proxy info3: " << OutsideText(config.proxyBypass);
  }
  // Only adds to the log. The return value covers the environment alone, so it can be 0 although a
  // proxy from another source is logged here.
  if (!address.empty()) {
    const std::string url = platform::ToAnsi(address);
    const platform::ProxyChoice choice = platform::ResolveProxy(url);
    LOG(INFO) << " Proxy for " << OutsideText(url) << ": "
              << (choice.proxy.empty() ? "direct"
                                       : OutsideText(platform::HideCredentials(choice.proxy)))
              << " (" << SourceText(choice.source) << ")"
              << (choice.problem.empty() ? "" : ", " + OutsideText(choice.problem));
  }
  return result;
}
