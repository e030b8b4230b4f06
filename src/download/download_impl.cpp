/*
 * Downloads one file through a CDownloader and watches it from the calling thread until it ends or
 * a give-up rule applies. The loop reads the progress record the downloader publishes, measures
 * speed, feeds the progress display and tests for a lost network, a stall, a wrong length and too
 * many CDN requests. Each early exit stops the downloader and waits for its thread; a normal end
 * also waits before the plan is asked whether the file is complete.
 */
#include "download/download_impl.h"

#include <cmath>
#include <cstdint>

#include "diaglog/diagnostic_log.h"
#include "download/downloader.h"
#include "download/progress_display.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/channel.h"
#include "telemetry/usage_events.h"

// May be null: ShowProgress then does nothing and the download runs without a display.
DownloadProgressDisplay* progressWindow = nullptr;

float DownloadProgressPercent(std::int64_t downloaded, std::int64_t total, int downloaderType) {
  const float fraction =
      total > 0 ? static_cast<float>(downloaded) / static_cast<float>(total) : 0.0f;
  // Half a file gives 0.5 * 80 + 10 = 50 for type 3 and 45 for the other types. An unknown total
  // counts as nothing downloaded, which gives 10 and 0.
  float percent = downloaderType == 3 ? fraction * 80 + 10 : fraction * 90;
  if (std::trunc(percent) < 0) percent = 0;
  return percent;
}

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

void ShowProgress(std::int64_t downloaded, std::int64_t total) {
  if (progressWindow) progressWindow->setDownloadProgress(downloaded, total);
}

// Milliseconds from one tick count to a later one, right across the counter's wrap.
std::int32_t TicksBetween(std::uint32_t earlier, std::uint32_t later) {
  // Unsigned subtraction wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. The signed result turns negative
  // when the second tick is really the older one, and then passes neither the speed nor the stall
  // test.
  return static_cast<std::int32_t>(later - earlier);
}

int StopAndWait(CDownloader& downloader, int result) {
  // Without the stop, the wait would last until the download ended by itself.
  downloader.stop();
  downloader.waitForThread();
  return result;
}

}  // namespace

int CDownLoadImpl::SuperDownloadFile(const std::wstring& url, const std::wstring& localPath,
                                     const DownloadSettings& settings) {
  const std::string narrowUrl = platform::ToAnsi(url);
  const std::string narrowPath = platform::ToNativePath(localPath);
  const bool cdn = sysinfo::IsCdnUrl(url);

  CDownloader downloader(narrowUrl, narrowPath, narrowPath + ".xml", settings.workers,
                         settings.reuseConnections ? ConnectionPool::process() : nullptr,
                         settings.mirrors);
  // Whatever the outcome, once the supervising thread has ended.
  struct MirrorReport {
    // The report object is declared after the downloader and so destroyed before it, which keeps
    // this reference valid at every return.
    CDownloader& downloader;
    std::vector<MirrorSet::Mirror>* report;
    ~MirrorReport() {
      if (report) *report = downloader.mirrors();
    }
  } mirrorReport{downloader, settings.mirrorReport};
  if (downloader.downloadInit("Download") != ERR_SUCCESS) {
    return StopAndWait(downloader, kDownloadFailed);
  }
  const std::int64_t contentLength = downloader.taskManager().contentLength();
  const auto taskCount = static_cast<std::int64_t>(downloader.taskManager().allTasks().size());
  // Bytes a resumed plan already holds are not speed: the samples count from here.
  std::int64_t last = downloader.taskManager().getDownloadedSize();
  downloader.start();

  std::uint32_t lastTime = platform::GetTickCount();
  bool reportedNoSpeed = false;
  // In MB/s, high enough that the first ordinary sample replaces it.
  double minSpeed = 102400.0;
  double maxSpeed = 0.0;
  for (;;) {
    if (!platform::IsNetworkAlive()) return StopAndWait(downloader, kDownloadNoNetwork);

    const DownloadInfo info = downloader.downloadInfo();
    if (info.downloadedBytes > last) {
      const std::int32_t elapsed = TicksBetween(lastTime, info.updateTime);
      if (elapsed > 0) {
        // 5242880 bytes in 500 ms are 5 MB / 0.5 s = 10 MB/s. With no time elapsed there is
        // nothing to divide by, so those bytes enter no sample.
        const double sample = (info.downloadedBytes - last) / kMegabyte / (elapsed / 1000.0);
        maxSpeed = std::max(maxSpeed, sample);
        minSpeed = std::min(minSpeed, sample);
      }
      last = info.downloadedBytes;
      lastTime = info.updateTime;
    } else if (info.downloadedBytes == last) {
      const std::int32_t stalled = TicksBetween(lastTime, info.updateTime);
      // Both limits count from the last growth of the byte count. This one only sends an event,
      // once per download, and the loop goes on.
      if (stalled >= static_cast<std::int32_t>(kNoSpeedReportMs) && !reportedNoSpeed) {
        UsageEvents().reportEvent("DownloaderInfo00", "NoDownloadSpeed", "", false);
        reportedNoSpeed = true;
      }
      if (stalled >= static_cast<std::int32_t>(kStallLimitMs)) {
        return StopAndWait(downloader, kDownloadStalled);
      }
    }

    // A whole-file answer of another size will not change by asking again.
    if (const std::int64_t length = downloader.taskManager().wholeFileStream().wrongLength.load();
        length >= 0) {
      LOG(INFO) << " [Error]: "
                << "the server answered a range with " << length << " bytes of a file of "
                << contentLength;
      return StopAndWait(downloader, kDownloadFailed);
    }
    // With 10 ranges, 30 requests are still accepted and the 31st ends the download.
    if (cdn && info.requestCount > kCdnRequestsPerRange * taskCount) {
      LOG(INFO) << " ---cdn fail:" << info.requestCount << " > 3 * " << taskCount;
      return StopAndWait(downloader, kDownloadCdnGaveUp);
    }
    if (downloader.state() == DOWNLOADER_STOP) break;
    ShowProgress(info.downloadedBytes, contentLength);
    downloader.waitForProgress(info.updateTime, kWatchLimitMs);
  }

  // The loop's last record was taken before the state was read, so the totals are refreshed once
  // the thread has ended.
  downloader.waitForThread();
  downloader.updateDownloadInfo();
  const DownloadInfo info = downloader.downloadInfo();
  // The byte count alone would let a plan missing one byte of a range pass; the plan's own word
  // that every range is finished is what counts.
  if (info.downloadedBytes < contentLength || !downloader.taskManager().isAllTaskFinished()) {
    return kDownloadFailed;
  }
  if (!downloader.started()) {
    ShowProgress(contentLength, contentLength);
    return kDownloadDone;
  }

  // Cut to two decimals, then rounded to one by the format: 12.349 becomes 12.34 and is shown as
  // 12.3.
  const double average = std::trunc(info.getAverageSpeed() / kMegabyte * 100) / 100;
  const std::string averageText = platform::Sprintf("%.1fMB/s", average);
  LOG(INFO) << " Average speed: " << averageText;
  UsageEvents().reportEvent("DownloadSpeed", cdn ? "CDN" : "Server", averageText, false);
  UsageEvents().reportEvent("DownloaderInfo", "TotalRequestTimes",
                            std::to_string(info.requestCount), false);
  const std::string minText = platform::Sprintf("%.1f MB/s", minSpeed);
  const std::string maxText = platform::Sprintf("%.1f MB/s", maxSpeed);
  UsageEvents().reportEvent("DownloaderInfo00", "DownloadRateMin", minText, false);
  UsageEvents().reportEvent("DownloaderInfo00", "DownloadRateMax", maxText, false);
  LOG(INFO) << " Download speed range " << minText << " - " << maxText;
  return kDownloadDone;
}
