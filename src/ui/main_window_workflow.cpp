// Starting an installation from the window: the checks before it, the switch to the installing
// page, the workflow thread and what it changes on the window; the folder picker and the
// disk-space texts; the framework check before the product's first start.
#include "diaglog/diagnostic_log.h"
#include "install/install_workflow.h"
#include "install/preinstall_checks.h"
#include "install/product_launch.h"
#include "platform/disk_space.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"
#include "ui/folder_dialog.h"
#include "ui/main_window.h"

namespace {

constexpr int kProductRunningBox = 3;
constexpr int kInvalidPathBox = 4;
constexpr int kNoSpaceBox = 11;

// The window as the workflow thread sees it; every call is safe from that thread.
class WindowWorkflowHost final : public InstallWorkflowHost {
 public:
  explicit WindowWorkflowHost(InstallUIMainWnd& window) : window_(window) {}

  CConfigure& Configuration() override { return *window_.config; }
  std::int32_t LanguageIndexValue() const override { return window_.languageIndex; }
  bool Retried() const override { return window_.retried; }
  std::int32_t DownloaderId() const override { return window_.downloaderId; }
  InstallProgressDisplay& ProgressDisplay() override { return window_; }
  // The folder checked and made when Install was pressed, not what the box says by now.
  std::wstring InstallDir() const override { return window_.installDir; }
  void SetAdviceUrl(const std::wstring& url) override { window_.setAdviceUrl(url); }
  std::optional<std::wstring> ControlText(const std::string& name) const override {
    const uikit::Control* control = window_.FindControl(name);
    if (!control) return std::nullopt;
    return control->GetTextW();
  }
  void ShowMessageBox(int kind) override { window_.ShowMessageBox(kind); }
  void EnableCloseButton() override {
    if (window_.closebtn) window_.closebtn->SetEnabled(true);
  }
  void ShowInstallFailed() override { window_.ShowInstallFailed(); }
  void LeaveInstallingPage() override {
    window_.KillTimer(kAnimationTimer);
    if (window_.mainTabLayout) window_.mainTabLayout->SelectItem(0);
    window_.closeMode = 1;
    window_.PostMessage(kMsgRunEnded);
  }
  void OpenProductPage(const std::wstring& address) override { OpenAddress(address); }
  void RecordProductLanguage() override { window_.RecordProductLanguage(); }

 private:
  InstallUIMainWnd& window_;
};

// The installation folder with its missing parents. An elevated run installs for a user into a
// folder no other user may change (MakeRootOnlyFolder); a plain root run (tests, the demo) takes
// the folder as it finds it.
bool MakeInstallFolder(const std::wstring& folder) {
  if (!platform::IsElevated()) return platform::CreateDirectories(folder);
  std::string why;
  if (MakeRootOnlyFolder(folder, &why)) return true;
  LOG(INFO) << " Installation folder refused: " << OutsideText(why);
  return false;
}

}  // namespace

int InstallUIMainWnd::StartInstall() {
  if (!AppIsRunning()) return -1;
  if (!PrepareInstallDir()) return -1;
  if (!ProductServiceName(config->Software_id).empty()) {
    std::unique_ptr<platform::ServiceManager> systemd;
    platform::ServiceManager* manager = serviceManager.get();
    if (!manager) {
      systemd = platform::MakeSystemdServiceManager();
      manager = systemd.get();
    }
    StopProductService(config->Software_id, *manager);
  }

  ResizeClient(kWindowWidth, kCompactHeight);
  CenterWindow();
  if (installLabel) installLabel->SetText(platform::FormatWithOne(installLabelFormat(), 0.0));
  for (uikit::Control* failure : {textFailRetry, textFailAdvice, imgWarning}) {
    if (failure) failure->SetVisible(false);
  }
  if (startApp) startApp->SetText(GetLanguageText(L"install_page", L"start_app", languageIndex));
  // Try again is only offered once the previous run has shown its end.
  if (workflowThread_.joinable()) workflowThread_.join();
  workflowThread_ = std::thread([this] {
    WindowWorkflowHost host(*this);
    RunInstallWorkflow(host, workflowSettings);
  });
  if (backgroudLayout) backgroudLayout->SetBkImage("skin/backgroud_complete.png");
  StartAnimation();
  return 0;
}

bool InstallUIMainWnd::AppIsRunning() {
  platform::ProcessEntry running;
  switch (FindProductProcess(config->Process_name, &running)) {
    case ProductProcessState::NotRunning:
      return true;
    case ProductProcessState::ListUnreadable:
      return false;
    case ProductProcessState::Running:
      break;
  }
  LOG(INFO) << OutsideText(running.exeName) << "," << OutsideText(config->Process_name)
            << "ID:" << running.id;
  ShowMessageBox(kProductRunningBox);
  return false;
}

bool InstallUIMainWnd::PrepareInstallDir() {
  if (!HasRoomForInstallation(GetInstallDir())) {
    ShowMessageBox(kNoSpaceBox);
    return false;
  }
  // The folder the setup gets is the one checked and made: "<folder> N" when a pending rename
  // names the folder.
  bool touched = false;
  const std::wstring folder = FolderWithoutPendingRename(GetInstallDir(), &touched);
  if (!IsFolderFitForSetup(folder, *config, languageIndex) || !MakeInstallFolder(folder)) {
    ShowMessageBox(kInvalidPathBox);
    return false;
  }
  if (touched) UsageEvents().reportEvent("Other", "ProcessNeedRestartSign", "", false);
  installDir = folder;
  if (installDir.find(productFolderName) == std::wstring::npos)
    installDir += platform::kPathSeparator + productFolderName;
  if (installFilePathEdit) installFilePathEdit->SetText(installDir);
  if (mainTabLayout) mainTabLayout->SelectItem(1);
  if (pageLayout) pageLayout->SelectItem(1);
  if (closebtn) closebtn->SetEnabled(true);
  return true;
}

void InstallUIMainWnd::ShowInstallFailed() {
  UsageEvents().reportEvent("Download", "8.DownFail", retried ? "Retry" : "First", false);
  if (uikit::Control* finishLabel = FindControl("finish_label"))
    finishLabel->SetText("Install failed, please install again!");
  for (uikit::Control* failure : {textFailRetry, textFailAdvice, imgWarning}) {
    if (failure) failure->SetVisible(true);
  }
  if (startApp) {
    startApp->SetEnabled(true);
    startApp->SetText(GetLanguageText(L"install_page", L"retry_btn", languageIndex));
  }
}

int InstallUIMainWnd::ChooseInstallFolder() {
  std::unique_ptr<platform::FolderPicker> desktop;
  platform::FolderPicker* picker = folderPicker.get();
  if (!picker) {
    desktop = platform::MakeDesktopFolderPicker();
    picker = desktop.get();
  }
  platform::FolderPickerOptions options;
  options.startFolder = installFilePathEdit ? installFilePathEdit->GetTextW() : L"";
  options.parentWindow = GetHWND();
  // The window takes no input while the picker is open but keeps painting.
  options.whileWaiting = [] { uikit::PumpMessages(); };
  std::wstring folder;
  EnableWindow(false);
  platform::FolderPickResult result = picker->Pick(options, &folder);
  EnableWindow(true);
  if (result == platform::FolderPickResult::Unavailable)
    result = ChooseFolderWithToolkit(GetHWND(), options.startFolder, &folder)
                 ? platform::FolderPickResult::Chosen
                 : platform::FolderPickResult::Cancelled;
  if (result != platform::FolderPickResult::Chosen) return -1;

  UpdateDiskSpace(folder);
  if (folder.find(L"Orvane") == std::wstring::npos) {
    if (folder.empty() || folder.back() != platform::kPathSeparator)
      folder += platform::kPathSeparator;
    folder += L"Orvane";
  }
  UsageEvents().reportEvent("DownloaderInfo00", "DownloadPath", "", false);
  if (installFilePathEdit) installFilePathEdit->SetText(folder);
  return 0;
}

bool InstallUIMainWnd::UpdateDiskSpace(const std::wstring& folder) {
  platform::DiskSpace space;
  const bool read = platform::GetDiskFreeSpace(folder, &space);
  // Unreadable: the free-space text keeps its old value.
  if (read) freeSpaceGB = static_cast<float>(space.totalFree) / 1024 / 1024 / 1024;
  ShowFormattedSpace();
  return read;
}

bool InstallUIMainWnd::WillShowNetFrameCheck(const std::wstring& installDir) {
  return ::WillShowNetFrameCheck(installDir);
}
