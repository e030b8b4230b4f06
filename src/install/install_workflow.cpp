/*
 * Carries one installation through on the calling thread, with each step working on what the one
 * before it left. The chosen address decides what CheckPreviousDownload may keep, and that decides
 * what the download starts from. The resulting file is opened once as a SetupFile, which is then
 * checked, made executable and started. Each early return first reports its reason and puts the
 * window in its end state through host. Tick counts taken between the steps split the run into
 * source choice, download and install for the log and the usage events.
 */
#include "install/install_workflow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "download/download_impl.h"
#include "download/download_task_manager.h"
#include "download/progress_display.h"
#include "download/source_selection.h"
#include "install/local_package.h"
#include "install/work_files.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "sysinfo/channel.h"
#include "telemetry/failure_report.h"
#include "telemetry/usage_events.h"

namespace {

// Every message box kind of a failed download; also the end of a run that gave up without one
// of the download's results.
constexpr int kNoConnectionBox = 8;
constexpr int kNetworkDisconnectedBox = 9;
constexpr int kDownloadInterruptedBox = 10;
constexpr int kInstallerTimedOutBox = 6;
constexpr int kVerificationFailedBox = 7;
// Room for 259 characters, as fgets keeps the last byte for the terminator; the rest of a longer
// record line is not read.
constexpr std::size_t kCheckRecordLineCapacity = 260;

void Report(const char* category, const char* action, const std::string& label = "") {
  UsageEvents().reportEvent(category, action, label, false);
}

const char* FirstOrRetry(const InstallWorkflowHost& host) {
  return host.Retried() ? "Retry" : "First";
}

void RemoveIfPresent(const std::wstring& path) {
  if (platform::FileExists(path)) std::remove(platform::ToNativePath(path).c_str());
}

// The failure page after a download that did not end in a file: the box, then the page.
void EndAsFailedDownload(InstallWorkflowHost& host, int boxKind) {
  // The box is modal, so the page behind it changes only after the user has closed it.
  host.ShowMessageBox(boxKind);
  host.EnableCloseButton();
  host.ShowInstallFailed();
  host.LeaveInstallingPage();
}

int DownloadWith(const InstallWorkflowSettings& settings, const std::wstring& url,
                 const std::wstring& path) {
  if (settings.download) return settings.download(url, path);
  // Each call builds a fresh engine object, so the second address does not inherit members from
  // the first attempt.
  return CDownLoadImpl().SuperDownloadFile(url, path);
}

std::string Lowercase(std::string text) {
  // The cast to unsigned char matters for bytes above 127: as negative values they are outside
  // what tolower accepts.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void OpenProductPage(InstallWorkflowHost& host) {
  const std::optional<std::wstring> address =
      host.ControlText(ProductPageLabel(host.LanguageIndexValue()));
  // A layout without this control, or with an empty text in it, opens no page, and the run still
  // ends as a success.
  if (!address || address->empty()) return;
  LOG(INFO) << " Open Url: " << OutsideText(*address);
  host.OpenProductPage(*address);
}

}  // namespace

InstallWorkflowSettings InstallWorkflowSettings::FromEnvironment() {
  InstallWorkflowSettings settings;
  const std::string exceptionUrl = platform::EnvironmentSetting("INSTALLER_EXCEPTION_URL");
  // An empty variable counts as unset, so it selects the build setting and does not switch the
  // report off.
  settings.exceptionUrl = exceptionUrl.empty() ? build_settings::kExceptionUrl : exceptionUrl;
  settings.installerWait = InstallerWaitSettings::FromEnvironment();
  settings.localPackageFolder = platform::GetExecutableFolder();
  return settings;
}

std::string ProductPageLabel(std::int32_t languageIndex) {
  // The position in the table is the language index, so new labels go at the end; index 3, for
  // example, gives product_url_spanish.
  static const char* const kLabels[] = {
      "product_url_english",    "product_url_japanese",    "product_url_chinesesimp",
      "product_url_spanish",    "product_url_german",      "product_url_french",
      "product_url_russian",    "product_url_portuguese",  "product_url_arabic",
      "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
      "product_url_nederlands", "product_url_indonesian",  "product_url_turkish",
      "product_url_hindi",      "product_url_thai"};
  if (languageIndex < 0 || languageIndex >= static_cast<std::int32_t>(std::size(kLabels)))
    return {};
  return kLabels[languageIndex];
}

std::string DownloadDurationText(std::uint32_t elapsedMs) {
  // Part seconds are dropped first, so 999 ms count as 0 and 10999 ms as 10.
  const int seconds = static_cast<int>(elapsedMs / 1000);
  const int tens = seconds / 10;
  const int rest = seconds % 10;
  if (seconds == 0) return platform::Sprintf("%ds", tens);
  // For 37 seconds tens is 3 and rest 7, which gives "[31~40s]".
  if (rest != 0) return platform::Sprintf("[%d~%ds]", tens * 10 + 1, tens * 10 + 10);
  // An exact multiple of ten closes its band instead of opening the next: 20 seconds give tens 2
  // and "[11~20s]", 21 seconds already "[21~30s]".
  return platform::Sprintf("[%d~%ds]", tens * 10 - 9, tens * 10);
}

std::string InstallMinutesText(std::uint32_t elapsedMs) {
  const double minutes = static_cast<double>(elapsedMs) / 1000 / 60;
  // 100000 ms are 1.666... minutes: cut to 1.66, then rounded by the format to "1.7".
  return platform::Sprintf("%.1f", std::trunc(minutes * 100) / 100);
}

void CheckPreviousDownload(const std::wstring& downloadPath, const std::wstring& version,
                           const std::wstring& md5, const std::wstring& md5Extra,
                           const std::wstring& address) {
  const std::wstring taskFile = TaskFilePath(downloadPath);
  const std::wstring checkRecord = CheckRecordPath(downloadPath);
  // The task file describes the state of the download beside it, so the two are removed together.
  const auto removeDownload = [&] {
    RemoveIfPresent(downloadPath);
    RemoveIfPresent(taskFile);
  };
  std::FILE* record = platform::OpenNoFollowStream(platform::ToNativePath(checkRecord), "r");
  if (record) {
    char buffer[kCheckRecordLineCapacity] = {};
    std::string line;
    if (std::fgets(buffer, sizeof buffer, record)) line = buffer;
    std::fclose(record);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The record is one line of version, "###" and digest: "1.2.0###ABCD" gives "1.2.0" and
    // "abcd". Without the separator both parts stay empty.
    const auto separator = line.find("###");
    const std::string recordedVersion =
        separator == std::string::npos ? "" : line.substr(0, separator);
    const std::string recordedDigest =
        separator == std::string::npos ? "" : Lowercase(line.substr(separator + 3));
    if (platform::FromUtf8(recordedVersion) != version) {
      removeDownload();
    } else {
      const std::wstring digest = platform::FromUtf8(recordedDigest);
      // A match with either digest keeps the download. Only the recorded digest was lowercased, so
      // the configured ones have to be in lower case to match.
      if (digest != md5 && digest != md5Extra) removeDownload();
    }
    // The record serves for one check, whatever its outcome. Unless a new one is written, the next
    // run takes the other branch and judges by the task file.
    std::remove(platform::ToNativePath(checkRecord).c_str());
  } else {
    // An unfinished download (a killed or crashed run) resumes from its task file when this
    // program wrote it for this address; the engine replans when the server's file changed.
    const auto stamp = CDownloadTaskManager::readTaskFileStamp(platform::ToNativePath(taskFile));
    const bool resumable = stamp && platform::FileExists(downloadPath) &&
                           stamp->address == platform::ToAnsi(address) &&
                           stamp->programVersion == CDownloadTaskManager::programVersion();
    if (resumable) {
      LOG(INFO) << " Resume the download of an earlier run: " << platform::ToAnsi(address);
    } else {
      removeDownload();
    }
  }
  // Also reached when the record matched but the download itself is gone: a task file alone would
  // describe data that no longer exists.
  if (!platform::FileExists(downloadPath)) RemoveIfPresent(taskFile);
}

void RunInstallWorkflow(InstallWorkflowHost& host, const InstallWorkflowSettings& settings) {
  CConfigure& config = host.Configuration();
  // t0 to t1 covers the work folder and the source choice, t1 to t2 the reuse check and the
  // download, and t2 to the end the checks and the setup.
  const std::uint32_t t0 = platform::GetTickCount();
  Report("DownloaderInfo", "BeginDownload001");

  std::wstring workDir;
  if (!PrepareWorkDir(config, &workDir)) {
    Report("DownloaderInfo00", "DownloaderFailed", "Unknown");
    // Nothing was fetched; the page offers Try again instead of staying on the installing page.
    EndAsFailedDownload(host, kNoConnectionBox);
    return;
  }

  const std::wstring pageAddress = getPageDownloadUrl(config.Cnet_download_url);
  // Appended to the configured list itself, so this address takes part in the source choice and
  // can also be picked for the second attempt below.
  if (!pageAddress.empty()) config.urlList.push_back(pageAddress);
  SourceSelectionContext context;
  context.productName = config.Software_name;
  // The lambda refers to config instead of copying it, so the context must not be used after
  // config is gone.
  context.prepareWorkDir = [&config](std::wstring* folder) {
    return PrepareWorkDir(config, folder);
  };
  context.display = &host.ProgressDisplay();
  std::wstring address = checkRemotePath(config.urlList, config.Downloader_type, context);
  host.SetAdviceUrl(address);
  const std::uint32_t t1 = platform::GetTickCount();
  LOG(INFO) << " Speed-Test Totally Take " << static_cast<double>(t1 - t0) << " ms";
  GetIEProxyConfig(address);

  const std::wstring downloadPath = DownloadPath(workDir, config);
  // Has to stand between the source choice and the download: it compares the task file with the
  // chosen address, and what it leaves on disk is what the engine can resume from.
  CheckPreviousDownload(downloadPath, config.Software_version, config.Md5, config.Md5_extra,
                        address);
  progressWindow = &host.ProgressDisplay();
  if (config.loadSource == LoadSource::File) {
    LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
    clearAppData(config);
  }

  bool cdn = sysinfo::IsCdnUrl(address);
  Report("Download", "3.Downloading...", FirstOrRetry(host));
  // A setup placed beside the installer, with a configured digest, spares the download.
  int result = TakeLocalPackage(settings.localPackageFolder, GetDownloadFileName(config),
                                config.Md5, config.Md5_extra, downloadPath)
                   ? CDownLoadImpl::kDownloadDone
                   : DownloadWith(settings, address, downloadPath);
  // Only this result earns a second attempt; every other failure goes straight to the failure
  // page.
  if (result == CDownLoadImpl::kDownloadCdnGaveUp) {
    // Takes the first entry that differs from the failed address, then stops: with A, B and C in
    // the list and B failed, A is tried and C is not. With no other entry the result stays as it
    // is.
    for (const std::wstring& other : config.urlList) {
      if (other == address) continue;
      // The task file carries the stamp of the address that failed, so it must not steer the
      // download from the new one.
      RemoveIfPresent(TaskFilePath(downloadPath));
      LOG(INFO) << " Use New Url: " << OutsideText(other);
      address = other;
      // Worked out again because the duration event below is filed under the kind of the address
      // used last.
      cdn = sysinfo::IsCdnUrl(address);
      Report("Download", "3.Downloading...", FirstOrRetry(host));
      host.SetAdviceUrl(address);
      result = DownloadWith(settings, address, downloadPath);
      break;
    }
  }

  const std::uint32_t t2 = platform::GetTickCount();
  // Both ticks are unsigned 32-bit values, so the difference stays right even when the counter
  // wraps to 0 in between. The time is reported for failed downloads too.
  const std::string duration = DownloadDurationText(t2 - t1);
  LOG(INFO) << " Download Totally Takes about " << duration << " And Send To Server";
  Report("DownloadTime", cdn ? "CDN" : "Server", duration);

  if (result != CDownLoadImpl::kDownloadDone) {
    Report("Other", "DownErrorCode", platform::Sprintf("error%d", result));
    int box = kNoConnectionBox;
    std::string label = std::to_string(result);
    switch (result) {
      // Keeps the box chosen above, as does a result outside the known ones.
      case CDownLoadImpl::kDownloadFailed:
        break;
      case CDownLoadImpl::kDownloadNoNetwork:
        box = kNetworkDisconnectedBox;
        break;
      case CDownLoadImpl::kDownloadStalled:
      case CDownLoadImpl::kDownloadCdnGaveUp:
        box = kDownloadInterruptedBox;
        break;
      default:
        // Not a result the engine gives; the run still ends on the failure page.
        label = "Unknown";
        break;
    }
    Report("DownloaderInfo00", "DownloaderFailed", label);
    // Reached when the second address gave up as well, or when there was no other address to try.
    if (result == CDownLoadImpl::kDownloadCdnGaveUp) addRequestTooMuchTimes(config.Software_name);
    EndAsFailedDownload(host, box);
    return;
  }

  const bool fromFile = config.loadSource == LoadSource::File;
  const bool digestOk = fromFile || CDownLoadImpl().checkMD5(
                                        downloadPath, config.Md5, config.Md5_extra,
                                        config.Software_version) != CDownLoadImpl::kDigestDiffers;
  // Checked and started through one descriptor: what passed is what runs.
  const SetupFile setup(downloadPath);
  // A file that could not be opened is refused here too, since VerifySetup accepts only a valid
  // descriptor. It reads the version stamp only after the signature has passed.
  const bool verified = VerifySetup(setup, config.Software_version, SetupSigningPolicy());
  // Either failed check sends the report, but only verified decides whether the run ends here.
  if (!digestOk || !verified)
    SendFailureReport(digestOk, verified, host.DownloaderId(), static_cast<int>(config.loadSource),
                      settings.exceptionUrl);
  if (!verified) {
    Report("DownloaderInfo00", "DownloaderFailed", "-5");
    host.ShowMessageBox(kVerificationFailedBox);
    host.EnableCloseButton();
    host.ShowInstallFailed();
    host.LeaveInstallingPage();
    return;
  }

  Report("DownloaderInfo00", "DownloadSuccess001");
  Report("DownloaderInfo", "BeginInstall001");
  Report("Download", "4.DownFinsh", FirstOrRetry(host));
  // A failure is only logged; should the setup then not start, RunSilentInstaller returns TimedOut
  // and the run ends below.
  if (!MakeExecutable(setup)) LOG(INFO) << " Setup cannot be made executable";

  SilentInstall install;
  // Used for the log lines and for the folder of the setup's own log; the program itself is
  // started from the descriptor in setup.
  install.downloadPath = downloadPath;
  install.installDir = host.InstallDir();
  install.softwareName = config.Software_name;
  install.languageIndex = host.LanguageIndexValue();
  install.downloaderId = config.Downloader_id;
  install.retried = host.Retried();
  install.display = &host.ProgressDisplay();
  install.wait = settings.installerWait;
  // TimedOut also stands for a setup that never started, because its command line was too long or
  // the process could not be created.
  if (RunSilentInstaller(setup, install) == InstallerRun::TimedOut) {
    Report("DownloaderInfo", "InstallFailed");
    host.ShowInstallFailed();
    host.ShowMessageBox(kInstallerTimedOutBox);
    host.LeaveInstallingPage();
    return;
  }

  // Fills the bar whatever percentage the wait showed last.
  host.ProgressDisplay().showInstallProgress(100.0f);
  Report("DownloaderInfo00", "InstallFinish001");
  Report("Download", "6.ProgramFinsh", FirstOrRetry(host));
  OpenProductPage(host);
  host.RecordProductLanguage();
  host.EnableCloseButton();
  // The last use of host: this call posts the run's end to the window's thread, and the lines
  // after it work on local values only.
  host.LeaveInstallingPage();
  const std::string minutes = InstallMinutesText(platform::GetTickCount() - t2);
  LOG(INFO) << " Install Totally Take " << minutes << " minutes And Send To Server";
  Report("DownloaderInfo00", "InstalllProgramTime", minutes);
}
