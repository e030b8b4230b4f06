#include "download/source_selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download_test_support.h"
#include "nginx_server.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "recording_install_page.h"
#include "test_support.h"

namespace {

using download_test::LogRecorder;
using download_test::RecordingUsageSink;
using download_test::UsageEvent;
using download_test::Wide;
using test_support::NginxServer;

// The window's side of source selection: a work folder in a scratch place and a recording page.
struct Window {
  test_support::TempDir workFolder;
  RecordingInstallPage page{3};
  int prepared = 0;
  SourceSelectionContext context() {
    return {kProductName,
            [this](std::wstring* folder) {
              ++prepared;
              *folder = platform::FromNativePath(workFolder.path() + "/");
              return true;
            },
            &page};
  }
  static constexpr const wchar_t* kProductName = L"Lumarest Studio";
};

TEST(CheckRemotePath, FixedModesTakeTheFirstFittingUrlWithoutARequest) {
  NginxServer nginx;
  test_support::RedirectedSystem system;
  Window window;
  LogRecorder log;
  const std::vector<std::wstring> urls = {Wide(nginx.httpUrl("/dl.setup.exe")),
                                          Wide(nginx.httpUrl("/setup.exe")),
                                          Wide(nginx.httpUrl("/cdn.setup.exe"))};
  EXPECT_EQ(checkRemotePath(urls, kFirstServerUrl, window.context()), urls[1]);
  EXPECT_EQ(checkRemotePath(urls, kFirstCdnUrl, window.context()), urls[0]);
  EXPECT_EQ(checkRemotePath({urls[0], urls[2]}, kFirstServerUrl, window.context()), L"");
  EXPECT_EQ(checkRemotePath({urls[1]}, kFirstCdnUrl, window.context()), L"");
  EXPECT_TRUE(nginx.accessLog().empty());
  EXPECT_EQ(window.prepared, 0);
  EXPECT_TRUE(window.page.shown.empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " isForbidCDN: 0", " UrlUsed: " + nginx.httpUrl("/setup.exe"), " isForbidCDN: 0",
                " UrlUsed: " + nginx.httpUrl("/dl.setup.exe"), " isForbidCDN: 0",
                " checkRemotePath fail: -1", " isForbidCDN: 0", " checkRemotePath fail: -1"}));
}

// Three URLs: a slow one, then two that deliver the whole file in the test's four seconds. The
// second moves as many bytes as the third and wins the tie.
TEST(CheckRemotePath, TheSpeedTestPicksTheUrlThatMovedMostBytes) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 8 << 20);
  test_support::RedirectedSystem system;
  Window window;
  RecordingUsageSink events;
  LogRecorder log;
  const std::vector<std::wstring> urls = {Wide(nginx.httpUrl("/crawl/setup.exe")),
                                          Wide(nginx.httpUrl("/setup.exe")),
                                          Wide(nginx.httpUrl("/setup.exe?mirror=2"))};
  EXPECT_EQ(checkRemotePath(urls, 3, window.context()), urls[1]);

  const auto used = events.events("DownloaderInfo");
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].action, "UrlUsed");
  EXPECT_EQ(used[0].label, "2");
  const auto sizes = events.events("GetSize");
  ASSERT_EQ(sizes.size(), 3u);
  for (const auto& size : sizes) EXPECT_EQ(size.action, "TestSpeedService");
  EXPECT_EQ(log.count(" UrlUsed: " + nginx.httpUrl("/setup.exe")), 1);
  EXPECT_EQ(log.countStartingWith(" UrlDownloaded "), 3);

  // Four steps per URL and one at its end: the ends show 3, 6 and 10.
  ASSERT_EQ(window.page.shown.size(), 15u);
  EXPECT_NEAR(window.page.shown[0], 10.0f / 4 / 3, 1e-4);
  EXPECT_EQ(static_cast<int>(window.page.shown[4]), 3);
  EXPECT_EQ(static_cast<int>(window.page.shown[9]), 6);
  EXPECT_EQ(static_cast<int>(window.page.shown[14]), 10);
  // Each test started from nothing and left nothing behind.
  EXPECT_FALSE(platform::FileExists(platform::FromNativePath(window.workFolder.file("temp"))));
  EXPECT_FALSE(platform::FileExists(platform::FromNativePath(window.workFolder.file("temp.xml"))));
}

TEST(CheckRemotePath, CdnUrlsAreLeftOutOfTheSpeedTestOnceTheCounterReachesFour) {
  NginxServer nginx;
  nginx.addRandomFile("dl.setup.exe", 4 << 20);
  nginx.addRandomFile("setup.exe", 4 << 20);
  test_support::RedirectedSystem system;
  const std::vector<std::wstring> urls = {Wide(nginx.httpUrl("/dl.setup.exe")),
                                          Wide(nginx.httpUrl("/crawl/setup.exe"))};
  for (int failures = 0; failures < 4; ++failures) addRequestTooMuchTimes(Window::kProductName);
  {
    Window window;
    RecordingUsageSink events;
    EXPECT_EQ(checkRemotePath(urls, 3, window.context()), urls[1]);
    const auto sizes = events.events("GetSize");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].action, "TestSpeedService");
    // The skipped URL moves no progress step.
    ASSERT_EQ(window.page.shown.size(), 5u);
    EXPECT_EQ(static_cast<int>(window.page.shown.back()), 10);
  }
  writeUninstallValue(Window::kProductName, kCdnFailureValue, L"3");
  Window window;
  RecordingUsageSink events;
  LogRecorder log;
  EXPECT_EQ(checkRemotePath(urls, 3, window.context()), urls[0]);
  const auto sizes = events.events("GetSize");
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].action, "TestSpeedCdn");
  EXPECT_EQ(log.count(" isForbidCDN: 0"), 1);
}

TEST(CheckRemotePath, UrlsThatCannotBeTestedAreSkipped) {
  test_support::RedirectedSystem system;
  LogRecorder log;
  const std::wstring refused =
      Wide("http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/setup.exe");
  Window window;
  EXPECT_EQ(checkRemotePath({refused}, 3, window.context()), L"");
  EXPECT_EQ(log.count(" checkRemotePath fail: -1"), 1);
  EXPECT_TRUE(window.page.shown.empty());

  // Without a work folder nothing is tested.
  SourceSelectionContext noFolder = window.context();
  noFolder.prepareWorkDir = [](std::wstring*) { return false; };
  EXPECT_EQ(checkRemotePath({refused}, 3, noFolder), L"");
}

TEST(GetPageDownloadUrl, TakesTheFirstLinkOfThePageWhenItAnswers) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 1000);
  const std::string link = nginx.httpUrl("/setup.exe");
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/setup.exe";
  struct Case {
    std::string page;
    std::string expected;
  } cases[] = {
      {"<a class='dl' data-dl-url='" + link + "' data-dl-url='" + refused + "'>Get</a>", link},
      {"<a data-dl-url='" + nginx.httpUrl("/missing.exe") + "'>", nginx.httpUrl("/missing.exe")},
      {"<a data-dl-url=\"" + link + "\">double quotes are not the marker</a>", ""},
      {"<a data-dl-url=''>", ""},
      {"<a data-dl-url='" + refused + "'>", ""},
      {"<a data-dl-url='file:///etc/passwd'>", ""},
      {"<a data-dl-url='" + link, ""},  // never closed
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "page" + std::to_string(n++) + ".html";
    test_support::WriteFile(nginx.root() + "/" + name, c.page);
    EXPECT_EQ(getPageDownloadUrl(Wide(nginx.httpUrl("/" + name))), Wide(c.expected)) << c.page;
  }
  EXPECT_EQ(getPageDownloadUrl(L""), L"");
  EXPECT_EQ(getPageDownloadUrl(Wide(nginx.httpUrl("/no-such-page.html"))), L"");
}

constexpr const wchar_t* kProduct = L"Lumarest Studio";

TEST(CdnFailureCounter, BansCdnSourcesFromTheFourthFailureOn) {
  test_support::RedirectedSystem system;
  EXPECT_FALSE(isForbidCDN(kProduct));  // no key, no value
  for (int failures = 1; failures <= 5; ++failures) {
    ASSERT_EQ(addRequestTooMuchTimes(kProduct), 1);
    std::wstring stored;
    ASSERT_EQ(readUninstallValue(kProduct, kCdnFailureValue, &stored), 1);
    EXPECT_EQ(stored, std::to_wstring(failures));
    EXPECT_EQ(isForbidCDN(kProduct), failures >= 4) << failures << " failures";
  }
  // Another product keeps its own count.
  EXPECT_FALSE(isForbidCDN(L"Other Product"));
}

// Installers of several sessions (and threads of one) failing at once: none of their failures
// is lost.
TEST(CdnFailureCounter, ConcurrentFailuresAreEachCounted) {
  test_support::RedirectedSystem system;
  constexpr int kThreads = 4, kFailuresEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kFailuresEach; ++i) EXPECT_EQ(addRequestTooMuchTimes(kProduct), 1);
    });
  for (auto& thread : threads) thread.join();
  std::wstring stored;
  ASSERT_EQ(readUninstallValue(kProduct, kCdnFailureValue, &stored), 1);
  EXPECT_EQ(stored, std::to_wstring(kThreads * kFailuresEach));
}

TEST(CdnFailureCounter, ReadsTheLeadingNumberOfWhateverIsStored) {
  test_support::RedirectedSystem system;
  struct Case {
    const wchar_t* stored;
    bool forbidden;
    const wchar_t* afterOneMore;
  } cases[] = {
      {L"abc", false, L"1"}, {L"-3", false, L"1"},     {L"0", false, L"1"},
      {L"3", false, L"4"},   {L"4 times", true, L"5"}, {L"2147483647", true, L"2147483647"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(writeUninstallValue(kProduct, kCdnFailureValue, c.stored), 1);
    EXPECT_EQ(isForbidCDN(kProduct), c.forbidden) << platform::ToAnsi(c.stored);
    ASSERT_EQ(addRequestTooMuchTimes(kProduct), 1);
    std::wstring stored;
    readUninstallValue(kProduct, kCdnFailureValue, &stored);
    EXPECT_EQ(stored, c.afterOneMore) << platform::ToAnsi(c.stored);
  }
}

TEST(CdnFailureCounter, LivesInTheProductsUninstallKeyOfTheMachineHive) {
  test_support::RedirectedSystem system;
  ASSERT_EQ(addRequestTooMuchTimes(kProduct), 1);
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyExW(
                platform::HKEY_LOCAL_MACHINE,
                L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumarest Studio",
                platform::KEY_READ, &key),
            platform::kRegSuccess);
  std::wstring text;
  EXPECT_EQ(platform::RegGetString(key, L"RequestTooMuchTimes", &text), platform::kRegSuccess);
  EXPECT_EQ(text, L"1");
  platform::RegCloseKey(key);
}

TEST(UninstallValues, TextsOfMoreThan260BytesCannotBeRead) {
  test_support::RedirectedSystem system;
  std::wstring text;
  EXPECT_EQ(readUninstallValue(kProduct, L"Missing", &text), 0);
  // 129 characters and the terminating zero fill 260 bytes exactly.
  ASSERT_EQ(writeUninstallValue(kProduct, L"Long", std::wstring(129, L'7')), 1);
  EXPECT_EQ(readUninstallValue(kProduct, L"Long", &text), 1);
  EXPECT_EQ(text, std::wstring(129, L'7'));
  ASSERT_EQ(writeUninstallValue(kProduct, L"Long", std::wstring(130, L'7')), 1);
  EXPECT_EQ(readUninstallValue(kProduct, L"Long", &text), 0);
}

class ProxyReport : public ::testing::Test {
 protected:
  test_support::ScopedUnsetEnvironment environment_{{"auto_proxy", "AUTO_PROXY", "http_proxy",
                                                     "https_proxy", "HTTPS_PROXY", "no_proxy",
                                                     "NO_PROXY"}};
};

TEST_F(ProxyReport, ReturnsTheHighestSettingAndLogsEachWithoutLogins) {
  {
    LogRecorder log;
    EXPECT_EQ(GetIEProxyConfig(), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{" Get proxy: 1, 0"});
  }
  setenv("auto_proxy", "http://wpad.example/proxy.pac", 1);
  EXPECT_EQ(GetIEProxyConfig(), 1);
  setenv("https_proxy", "http://alice:s3cret@proxy.example:3128", 1);
  EXPECT_EQ(GetIEProxyConfig(), 2);
  setenv("http_proxy", "bob:hunter2@plain.example:8080", 1);
  setenv("no_proxy", "localhost,.internal", 1);
  LogRecorder log;
  EXPECT_EQ(GetIEProxyConfig(), 3);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             " Get proxy: 1, 0",
                             " Proxy info1: http://wpad.example/proxy.pac",
                             " Proxy info2: http=***@plain.example:8080;"
                             "https=http://***@proxy.example:3128",
                             " Proxy info3: localhost,.internal",
                         }));
}

}  // namespace
