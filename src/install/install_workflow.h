// One installation from start to end, run on a thread of its own: work folder, source
// choice, reuse of an earlier download, the download (with one retry from another address),
// digest and signature checks with the failure report, the silent setup, the product page, and
// the window's finish or failure state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "install/installer_launch.h"

class CConfigure;
class InstallProgressDisplay;

// What the workflow needs from the main window. Each call comes from the workflow thread.
class InstallWorkflowHost {
 public:
  virtual ~InstallWorkflowHost() = default;
  virtual CConfigure& Configuration() = 0;
  virtual std::int32_t LanguageIndexValue() const = 0;
  virtual bool Retried() const = 0;
  virtual std::int32_t DownloaderId() const = 0;
  virtual InstallProgressDisplay& ProgressDisplay() = 0;
  // The folder the product goes into (from the path edit).
  virtual std::wstring InstallDir() const = 0;
  virtual void SetAdviceUrl(const std::wstring& url) = 0;
  // The text of a control of the window's layout; nullopt when the layout has none.
  virtual std::optional<std::wstring> ControlText(const std::string& name) const = 0;
  // A message box of the kind, modal on the calling thread.
  virtual void ShowMessageBox(int kind) = 0;
  virtual void EnableCloseButton() = 0;
  // The finish page in its failure state: "8.DownFail", the failure texts, Try again.
  virtual void ShowInstallFailed() = 0;
  // Stops the frame-advance timer, shows the finish page, lets close quit at once and posts
  // the run's end to the window's thread, in that order.
  virtual void LeaveInstallingPage() = 0;
  virtual void OpenProductPage(const std::wstring& address) = 0;
  virtual void RecordProductLanguage() = 0;
};

// Settings a test or a demonstration may change.
struct InstallWorkflowSettings {
  // Where the failure report goes: INSTALLER_EXCEPTION_URL, else the build setting.
  std::string exceptionUrl;
  InstallerWaitSettings installerWait;
  // Fetches url to path with one of SuperDownloadFile's results; empty: the download engine.
  std::function<int(const std::wstring& url, const std::wstring& path)> download;
  // Where a setup placed beside the installer is looked for (the installer's folder); empty:
  // nowhere.
  std::wstring localPackageFolder;
  static InstallWorkflowSettings FromEnvironment();
};

// The steps of one run, to its end. Returns when the window shows the end (or, for the ends
// the user is not told about, when the run gives up).
void RunInstallWorkflow(InstallWorkflowHost& host, const InstallWorkflowSettings& settings);

// The layout label that holds the product's web page in a language; empty outside 0..16.
std::string ProductPageLabel(std::int32_t languageIndex);
// How long the download took, in ten-second bands: "0s" under one second, "[1~10s]" for one to
// ten seconds, "[11~20s]" for eleven to twenty, ...
std::string DownloadDurationText(std::uint32_t elapsedMs);
// How long the setup took, in minutes with one decimal ("%.1f" of the value cut to two).
std::string InstallMinutesText(std::uint32_t elapsedMs);

// What an earlier run left beside the download path: a finished download is kept when its check
// record names the configured version and one of the configured digests; an unfinished one
// (no check record) when its task file was written by this program for the address about to be
// downloaded. Everything else goes (download and task file).
void CheckPreviousDownload(const std::wstring& downloadPath, const std::wstring& version,
                           const std::wstring& md5, const std::wstring& md5Extra,
                           const std::wstring& address);
