// What the user's clicks and links on the main window do.
#include "diaglog/diagnostic_log.h"
#include "install/product_launch.h"
#include "install/work_files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/channel.h"
#include "sysinfo/probes.h"
#include "telemetry/usage_events.h"
#include "ui/launch_hint.h"
#include "ui/main_window.h"
#include "ui/splash_window.h"

namespace {

void Report(const char* category, const char* action, const std::string& label = "",
            bool sendNow = false) {
  UsageEvents().reportEvent(category, action, label, sendNow);
}

bool Shown(const uikit::Control* control) { return control && control->IsVisible(); }

// A missing layout gives -1, which equals no page number, so comparisons with 0 or 1 simply fail.
int CurrentPage(const uikit::TabLayout* tabs) { return tabs ? tabs->GetCurSel() : -1; }

void SelectPage(uikit::TabLayout* tabs, int page) {
  if (tabs) tabs->SelectItem(page);
}

}  // namespace

// The first matching branch wins. Controls held as members are matched by pointer, the others by
// their skin name. A member the skin lacks is null and cannot match, because a null sender has
// already returned.
void InstallUIMainWnd::OnClick(uikit::Notification& notification) {
  uikit::Control* sender = notification.sender;
  if (!sender) return;
  const std::string name = sender->GetName();
  if (sender == closebtn) {
    RequestClose();
  } else if (sender == minbtn) {
    Report("DownloaderInfo", "ClickHide");
    MinimizeWindow();
  } else if (name == "install_minbtn") {
    MinimizeWindow();
  } else if (name == "install_closebtn") {
    RequestClose();
  } else if (name == "step_last") {
    // StartAnimation started this timer for the installing page, which is being left here.
    KillTimer(kAnimationTimer);
    SelectPage(mainTabLayout, 0);
  } else if (name == "install_btn") {
    OnInstall();
  } else if (name == "finish_btn") {
    // sendNow is true because the quit message follows directly.
    Report("CrashRate", "Close", "", true);
    uikit::PostQuitMessage(0);
  } else if (name == "browser_btn") {
    Report("DownloaderInfo", "ClickBrowse");
    ChooseInstallFolder();
  } else if (name == "cancel_btn") {
    RequestClose();
  } else if (sender == licenseCheckbox) {
    OnAgreement();
  } else if (name == "start_app") {
    OnStartApp();
  } else if (name == "install_setting") {
    OnSettingsToggle();
  }
}

void InstallUIMainWnd::OnInstall() {
  Report("DownloaderInfo00", "ClickInstall001");
  Report("Download", "2.DownStart");
  Report("Other", "ImprovementPlan",
         agreeImprovementCheckbox && agreeImprovementCheckbox->GetCheck() ? "Enable" : "Disabled");
  Report("Other", "SetLanguage", LanguageEventName(languageIndex));
  // An exact text comparison: a trailing separator alone already counts as a changed path.
  if (installFilePathEdit && installFilePathEdit->GetTextW() != defaultInstallRoot)
    Report("Other", "SetPath");
  // The result is not needed. A refused check returns before any page is switched, so the setting
  // page stays and Install can be pressed again. The events above have gone out by then, even for
  // a refused start.
  StartInstall();
}

// Called only when the sender is licenseCheckbox, so the pointer is not null here.
void InstallUIMainWnd::OnAgreement() {
  // The click arrives before the check box changes.
  const bool wasTicked = licenseCheckbox->GetCheck();
  if (wasTicked)
    Report("DownloaderInfo00", "DisagreeTermsService");
  else
    Report("DownloaderInfo", "AgreeProxy");
  // Uses the state before the click, hence the negation: a ticked box reads true, is about to be
  // cleared, and the button is disabled.
  if (installBtn) installBtn->SetEnabled(!wasTicked);
}

// Settings and licence share setLayout and the window height, but this button keeps its own flag,
// settingsOpen, apart from the links' linkPanelOpen. Example: settings open on page 1, then the
// licence link selects page 0; the next click here finds page 0, so it returns to page 1 and keeps
// the window expanded instead of shrinking it.
void InstallUIMainWnd::OnSettingsToggle() {
  if (!settingsOpen) {
    Report("DownloaderInfo00", "DownloadSetting");
    SelectPage(setLayout, 1);
    SetWindowHeight(true);
    settingsOpen = true;
  } else if (CurrentPage(setLayout) == 1) {
    SetWindowHeight(false);
    settingsOpen = false;
  } else {
    Report("DownloaderInfo00", "DownloadSetting");
    SetWindowHeight(true);
    SelectPage(setLayout, 1);
  }
}

void InstallUIMainWnd::Notify(uikit::Notification& notification) {
  if (notification.type == "link") OnLink(notification);
  // Link notifications go on to the base class as well.
  WindowImplBase::Notify(notification);
}

void InstallUIMainWnd::OnLink(uikit::Notification& notification) {
  uikit::Control* sender = notification.sender;
  if (!sender) return;
  // Each toggle shrinks only when its own flag is set and its own page shows.
  auto toggle = [&](int page) {
    if (!linkPanelOpen) {
      SelectPage(setLayout, page);
      SetWindowHeight(true);
      linkPanelOpen = true;
    } else if (CurrentPage(setLayout) == page) {
      SetWindowHeight(false);
      linkPanelOpen = false;
    } else {
      SelectPage(setLayout, page);
      SetWindowHeight(true);
    }
  };
  if (sender == installSetting) {
    toggle(1);
  } else if (sender == licenseLink) {
    toggle(0);
  } else if (sender == textFailAdvice) {
    Report("Download", "8-2.ClickInstallLink", retried ? "Retry" : "First");
    OpenAdviceAddress();
  }
}

void InstallUIMainWnd::OpenAdviceAddress() {
  // An address set by the workflow takes precedence; the configured list is searched only when
  // there is none.
  std::wstring address = adviceUrl();
  if (address.empty() && config) {
    for (const std::wstring& candidate : config->urlList) {
      const bool cdn = sysinfo::IsCdnUrl(candidate);
      const int type = config->Downloader_type;
      // The first fitting address wins: types 1 and 3 take one that is not on a CDN, type 2 one
      // that is. With type 2 and a list of a plain address followed by a CDN address, the second
      // is opened. Other types match nothing and no page opens.
      if (((type == 1 || type == 3) && !cdn) || (type == 2 && cdn)) {
        address = candidate;
        break;
      }
    }
  }
  if (address.empty()) return;
  LOG(INFO) << " Open Advice Url: " << OutsideText(address);
  OpenAddress(address);
}

// Decides what the start_app button means: Try again or launch. ShowInstallFailed makes the three
// controls visible and StartInstall hides them; all three must exist and be visible to count as a
// failure.
bool InstallUIMainWnd::FailureShown() const {
  return Shown(textFailRetry) && Shown(textFailAdvice) && Shown(imgWarning);
}

void InstallUIMainWnd::OnStartApp() {
  if (FailureShown()) {
    Report("Download", "8-1.ClickTryAgain", retried ? "Retry" : "First");
    // Set after the report, so the first Try again is labelled First and later ones Retry. The
    // workflow reads the flag too, so it must be set before StartInstall.
    retried = true;
    if (installProgress) installProgress->SetValue(0);
    StartInstall();
    return;
  }
  // Must come before the report and StartProduct, which both read launchSplashSeconds.
  if (WillShowNetFrameCheck(GetInstallDir())) launchSplashSeconds = 0;
  Report("DownloaderInfo00", "Start001");
  Report("Download", "7.ProgramLaunch", "", launchSplashSeconds == 0);
  StartProduct();
}

void InstallUIMainWnd::StartProduct() {
  // The quotes keep a path with spaces together as one command word.
  const std::wstring executable = L"\"" + GetProductExePath() + L"\"";
  Report("Download", "9.StartWindow", std::to_string(launchSplashSeconds),
         launchSplashSeconds == 0);
  // With a splash this window is hidden and the splash gets the command to start; none of the
  // direct start's steps below run on this path.
  if (launchSplashSeconds != 0) {
    ShowWindow(false);
    CAlientWnd splash(GetHWND(), executable, config ? config->Software_name : L"",
                      launchSplashSeconds, languageIndex);
    splash.Run();
    return;
  }
  if (StartTargetMainExe(executable) == -1) ShowLaunchHint(languageIndex);
  Report("CrashRate", "Close", "", true);
  uikit::PostQuitMessage(0);
}

std::wstring InstallUIMainWnd::GetProductExePath() {
  std::wstring folder = GetInstallDir();
  if (!folder.empty()) {
    // Only spaces are trimmed, at both ends; a text of nothing but spaces becomes empty.
    const auto first = folder.find_first_not_of(L' ');
    const auto last = folder.find_last_not_of(L' ');
    folder = first == std::wstring::npos ? L"" : folder.substr(first, last - first + 1);
  }
  folder += platform::kPathSeparator;
  if (!config || config->loadState != CConfigure::kLoaded) return L"";
  // The configured name is reduced to a single path component before it is joined to the folder.
  const std::wstring name = SafePathComponent(config->Process_name);
  const std::wstring candidate = folder + name;
  if (platform::FileExists(candidate)) return candidate;
  return sysinfo::FindFileInSubfolders(folder, name);
}
