// The watched download of the installer: results, events, log lines and the progress bar, against
// nginx and the fault-injecting server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/download_impl.h"
#include "download/progress_display.h"
#include "download_test_support.h"
#include "nginx_server.h"
#include "platform/paths.h"
#include "recording_install_page.h"
#include "test_support.h"

namespace {

using download_test::AsCdnAddress;
using download_test::FaultServer;
using download_test::LogRecorder;
using download_test::RecordingUsageSink;
using download_test::UsageEvent;
using download_test::Wide;
using test_support::NginxServer;

// Points progressWindow at a recording page for one test.
class ShownProgress {
 public:
  explicit ShownProgress(int downloaderType = 3) : page(downloaderType) { progressWindow = &page; }
  ~ShownProgress() { progressWindow = nullptr; }
  RecordingInstallPage page;
};

TEST(DownloadProgress, FillsTheBarUpToNinetyFromTenOrZero) {
  struct Case {
    std::int64_t downloaded, total;
    int downloaderType;
    float percent;
  } cases[] = {
      {0, 1000, 3, 10.0f},   {1000, 1000, 3, 90.0f}, {500, 1000, 3, 50.0f}, {0, 1000, 1, 0.0f},
      {500, 1000, 2, 45.0f}, {1000, 1000, 0, 90.0f}, {0, 0, 3, 10.0f},  // no size yet: nothing
                                                                        // downloaded
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(DownloadProgressPercent(c.downloaded, c.total, c.downloaderType), c.percent)
        << c.downloaded << " of " << c.total << ", type " << c.downloaderType;
  }
  // A finished plan counts one byte more than the file has; the bar still shows 90.
  EXPECT_EQ(static_cast<int>(DownloadProgressPercent(1001, 1000, 3)), 90);

  RecordingInstallPage page(3);
  page.setDownloadProgress(0, 4096);
  EXPECT_EQ(page.shown, std::vector<float>{10.0f});
}

TEST(SuperDownloadFile, FetchesFromNginxReportsTheSpeedAndFindsItDoneOnTheSecondCall) {
  NginxServer nginx;
  const std::string content = nginx.addRandomFile("setup.exe", (5 << 20) + 123);
  test_support::TempDir dir;
  const std::string path = dir.file("setup.exe");
  {
    RecordingUsageSink events;
    LogRecorder log;
    ShownProgress progress;
    ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(nginx.httpUrl("/setup.exe")), Wide(path)),
              CDownLoadImpl::kDownloadDone);
    EXPECT_EQ(test_support::ReadFile(path), content);

    const auto speed = events.events("DownloadSpeed");
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(speed[0].action, "Server");
    EXPECT_EQ(log.count(" Average speed: " + speed[0].label), 1);
    const auto totals = events.events("DownloaderInfo");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].action, "TotalRequestTimes");
    EXPECT_EQ(totals[0].label, "5");  // one request per range, no failures
    const auto rates = events.events("DownloaderInfo00");
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].action, "DownloadRateMin");
    EXPECT_EQ(rates[1].action, "DownloadRateMax");
    EXPECT_EQ(log.count(" Download speed range " + rates[0].label + " - " + rates[1].label), 1);
    for (const auto& event : events.events()) EXPECT_FALSE(event.sendNow);
    ASSERT_FALSE(progress.page.shown.empty());
    for (float shown : progress.page.shown) {
      EXPECT_GE(shown, 10.0f);
      EXPECT_LT(shown, 91.0f);
    }
  }
  // Every range is finished in the task file: done at once, the bar at 90, no speed reported.
  RecordingUsageSink events;
  ShownProgress progress;
  ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(nginx.httpUrl("/setup.exe")), Wide(path)),
            CDownLoadImpl::kDownloadDone);
  ASSERT_FALSE(progress.page.shown.empty());
  EXPECT_EQ(static_cast<int>(progress.page.shown.back()), 90);
  EXPECT_TRUE(events.events("DownloadSpeed").empty());
  EXPECT_TRUE(events.events("DownloaderInfo00").empty());
  EXPECT_TRUE(platform::FileExists(Wide(path + ".xml")));  // the task file stays
}

TEST(SuperDownloadFile, FetchesOverHttpsAndReportsACdnSpeedForCdnAddresses) {
  NginxServer nginx;
  const std::string content = nginx.addRandomFile("dl.setup.exe", 3 << 20);
  setenv("SSL_CERT_FILE", nginx.caCertificate().c_str(), 1);
  test_support::TempDir dir;
  RecordingUsageSink events;
  const int result = CDownLoadImpl().SuperDownloadFile(Wide(nginx.httpsUrl("/dl.setup.exe")),
                                                       Wide(dir.file("setup.exe")));
  unsetenv("SSL_CERT_FILE");
  ASSERT_EQ(result, CDownLoadImpl::kDownloadDone);
  EXPECT_EQ(test_support::ReadFile(dir.file("setup.exe")), content);
  const auto speed = events.events("DownloadSpeed");
  ASSERT_EQ(speed.size(), 1u);
  EXPECT_EQ(speed[0].action, "CDN");
}

TEST(SuperDownloadFile, SetUpFailuresGiveMinusOne) {
  test_support::TempDir dir;
  const std::string contentFile = dir.file("setup.exe");
  download_test::WriteRandomFile(contentFile, 1 << 20);
  FaultServer server(contentFile);
  LogRecorder log;
  // No size after five attempts.
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(server.url("nosize")), Wide(dir.file("a.exe"))),
            CDownLoadImpl::kDownloadFailed);
  EXPECT_EQ(log.count(" [Error]: error to loadDownloadTask"), 1);
  // The output cannot be created.
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(server.url("ok")),
                                              Wide(dir.file("no/such/folder/a.exe"))),
            CDownLoadImpl::kDownloadFailed);
}

TEST(SuperDownloadFile, ACdnSourceNeedingMoreThanThreeRequestsPerRangeIsAbandoned) {
  test_support::TempDir dir;
  const std::string contentFile = dir.file("setup.exe");
  download_test::WriteRandomFile(contentFile, 2 << 20);  // two ranges
  FaultServer server(contentFile);
  RecordingUsageSink events;
  LogRecorder log;
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(AsCdnAddress(server.url("no-range"))),
                                              Wide(dir.file("a.exe"))),
            CDownLoadImpl::kDownloadCdnGaveUp);
  const auto lines = log.lines();
  int failures = 0;
  for (const auto& line : lines) {
    if (line.rfind(" ---cdn fail:", 0) != 0) continue;
    ++failures;
    const int requests = std::atoi(line.c_str() + 13);
    EXPECT_GT(requests, 6);
    EXPECT_EQ(line, " ---cdn fail:" + std::to_string(requests) + " > 3 * 2");
  }
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(events.events("DownloadSpeed").empty());
  EXPECT_TRUE(platform::FileExists(Wide(dir.file("a.exe.xml"))));  // kept for a retry
}

TEST(SuperDownloadFile, TheSameFailuresOnAServerAddressGoOnDownloading) {
  test_support::TempDir dir;
  const std::string contentFile = dir.file("setup.exe");
  const std::string content = download_test::WriteRandomFile(contentFile, 2 << 20);
  FaultServer server(contentFile);
  RecordingUsageSink events;
  // Ten refused answers first: more than three requests per range, then proper answers.
  ASSERT_EQ(
      CDownLoadImpl().SuperDownloadFile(Wide(server.url("no-range", 10)), Wide(dir.file("a.exe"))),
      CDownLoadImpl::kDownloadDone);
  EXPECT_EQ(test_support::ReadFile(dir.file("a.exe")), content);
  const auto totals = events.events("DownloaderInfo");
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_GE(std::atoi(totals[0].label.c_str()), 12);
}

// Thirty seconds without a byte: "NoDownloadSpeed" once after three, then -3. Meanwhile the
// watching loop pauses between its looks: the bar is updated a few dozen times a second, not
// thousands.
TEST(SuperDownloadFile, AStalledDownloadIsGivenUpAfterThirtySeconds) {
  test_support::TempDir dir;
  const std::string contentFile = dir.file("setup.exe");
  download_test::WriteRandomFile(contentFile, 1 << 20);
  FaultServer server(contentFile);
  RecordingUsageSink events;
  ShownProgress progress;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(Wide(server.url("stall")), Wide(dir.file("a.exe"))),
            CDownLoadImpl::kDownloadStalled);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 30.0);
  EXPECT_LT(progress.page.shown.size() / seconds, 40.0);
  const auto info = events.events("DownloaderInfo00");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].action, "NoDownloadSpeed");
  EXPECT_EQ(info[0].label, "");
  EXPECT_TRUE(events.events("DownloadSpeed").empty());
}

}  // namespace
