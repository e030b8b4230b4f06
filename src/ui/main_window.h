// The installer's main window: the skinned setting, installing and finish pages, the language
// switch, the panels, the message boxes and the install animation. The install workflow thread
// drives it through the members and operations marked below as safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/configure.h"
#include "download/progress_display.h"
#include "install/install_workflow.h"
#include "platform/folder_picker.h"
#include "platform/service_control.h"
#include "ui/install_animation.h"
#include "ui/language.h"
#include "uikit/window.h"

// The window's own messages, posted with wParam and lParam 0.
inline constexpr unsigned kMsgLanguageApplied = uikit::WM_USER + 1;  // 1025: show the toggles again
inline constexpr unsigned kMsgRunEnded = uikit::WM_USER + 2;         // 1026: show the finish size
inline constexpr unsigned kMsgQuit = uikit::WM_USER + 3;             // 1027: report and quit
// 1028 (kMsgClearAppData, message_box.h): remove the downloaded data.

inline constexpr unsigned kAnimationTimer = 2000;  // frame advance, every animationPeriodMs
inline constexpr unsigned kSlideStepTimer = 2001;  // steps of a running slide
inline constexpr int kWindowWidth = 650;
inline constexpr int kCompactHeight = 360;
inline constexpr int kExpandedHeight = 560;

class InstallUIMainWnd : public uikit::WindowImplBase,
                         public InstallProgressDisplay,
                         public InstallAnimationHost {
 public:
  InstallUIMainWnd();
  ~InstallUIMainWnd() override;

  // Sizes 650 x 560 (expanded) or 650 x 360, keeping the top-left corner and the width.
  void SetWindowHeight(bool expanded);
  // The close button: quits after the installation ended, else asks (message box of closeMode).
  void RequestClose();
  // Starts the installed product: through the launch splash when launchSplashSeconds is not 0,
  // else directly; then the installer ends.
  void StartProduct();
  // The installed product's executable: Process_name in the installation folder or, failing that,
  // in one of its sub-folders; empty when not found or the configuration is not loaded.
  std::wstring GetProductExePath();

  // Languages.
  void ApplyLanguage();
  void ChooseLanguage(LanguageIndex wanted);
  void DetectSystemLanguage();
  // Writes the chosen language into the installed product's settings; 1 done, 0 failed.
  int RecordProductLanguage();

  // A message box of the kind, modal on the calling thread (any thread), owned by this window.
  void ShowMessageBox(int kind);

  // The installing page's animation: builds the film strip, shows the first frame and starts the
  // frame-advance timer when there is more than one frame.
  void StartAnimation();

  // Working files of this window's configuration.
  bool PrepareWorkDir(std::wstring* workDir) const;
  // Folder the product goes into, from the path edit.
  std::wstring GetInstallDir() const;
  void clearAppData() const;

  // --- The install workflow; each is called on the main thread unless marked. ---
  // Checks, switches to the installing page and starts the workflow thread; 0 started, -1 a
  // check refused (after its message box).
  int StartInstall();
  // False when a process of the product runs (message box 3) or the process list is unreadable.
  bool AppIsRunning();
  // Room on the drive (box 11), the folder made - in an elevated run one no other user can
  // change - (box 4), pending renames avoided; sets installDir and shows the installing page.
  bool PrepareInstallDir();
  // Any thread: the finish page in its failure state, offering Try again.
  void ShowInstallFailed();
  // The folder picker behind Browse (the desktop's, else the installer's own dialog); 0 chosen,
  // -1 cancelled.
  int ChooseInstallFolder();
  // Shows needed and free space for a folder; false when the free space cannot be read.
  bool UpdateDiskSpace(const std::wstring& folder);
  // Whether the product's first start shows its own framework check (no splash then).
  bool WillShowNetFrameCheck(const std::wstring& installDir);

  // InstallProgressDisplay, any thread: install_label from installLabelFormat, install_progress.
  void showInstallProgress(float percent) override;
  int downloaderType() const override;

  // InstallAnimationHost.
  int AnimationGeometry(int question) const override;
  void DrawSlideStep(const uikit::Image& step, const uikit::Rect& area) override;

  // Format texts of the current language (any thread).
  std::wstring installLabelFormat() const;
  std::wstring spaceNeedFormat() const;
  std::wstring spaceFreeFormat() const;
  // Address of the failure page's package link (any thread).
  std::wstring adviceUrl() const;
  void setAdviceUrl(const std::wstring& url);

  // --- State shared with the workflow. ---
  std::unique_ptr<CConfigure> config;
  std::unique_ptr<InstallAnimation> animation;
  std::atomic<LanguageIndex> languageIndex{0};
  std::atomic<std::int32_t> closeMode{2};  // 2: closing asks; 1: the installation has ended
  std::atomic<bool> retried{false};
  std::int32_t launchSplashSeconds = 0;  // "Gif_duration"
  std::int32_t downloaderId = 0;         // "Downloader_id"
  float freeSpaceGB = 0;
  std::wstring defaultInstallRoot;  // program folder + "/Orvane"
  std::wstring productFolderName;   // Software_name, safe as a folder name
  std::wstring logFilePath;
  std::wstring installDir;  // fixed when the installation starts
  std::int32_t animationFrameCount = 0;
  std::int32_t animationPeriodMs = 7000;
  std::int32_t currentFrame = 1;  // 1 first frame, 2 second, 0 third
  bool settingsOpen = false;
  bool linkPanelOpen = false;
  // What the workflow runs with; tests replace parts. Null picker or service manager: the
  // desktop's picker and systemd.
  InstallWorkflowSettings workflowSettings = InstallWorkflowSettings::FromEnvironment();
  std::unique_ptr<platform::FolderPicker> folderPicker;
  std::unique_ptr<platform::ServiceManager> serviceManager;

  // Controls of the layout (null when the skin lacks one).
  uikit::Control* closebtn = nullptr;
  uikit::Control* minbtn = nullptr;
  uikit::TabLayout* mainTabLayout = nullptr;  // 0 setting/finish, 1 installing
  uikit::TabLayout* pageLayout = nullptr;     // 0 install controls, 1 finish page
  uikit::TabLayout* setLayout = nullptr;      // 0 licence panel, 1 settings panel
  uikit::Edit* installFilePathEdit = nullptr;
  uikit::Progress* installProgress = nullptr;
  uikit::Control* installLabel = nullptr;
  uikit::Control* spaceNeed = nullptr;
  uikit::Control* spaceFree = nullptr;
  uikit::Control* installSetting = nullptr;
  uikit::Control* licenseLink = nullptr;
  uikit::CheckBox* licenseCheckbox = nullptr;
  uikit::CheckBox* agreeImprovementCheckbox = nullptr;
  uikit::Control* installBtn = nullptr;
  uikit::Control* licenseEnglish = nullptr;
  uikit::Control* licenseJapanese = nullptr;
  uikit::Control* licenseText = nullptr;
  uikit::Control* licenseTextLayout = nullptr;
  uikit::Combo* languageCombox = nullptr;
  uikit::Control* selectLanguageText = nullptr;
  uikit::Control* installPathText = nullptr;
  uikit::Control* browserBtn = nullptr;
  uikit::Control* imagePlay = nullptr;
  uikit::Control* backgroudLayout = nullptr;
  uikit::Control* textFailRetry = nullptr;
  uikit::Control* textFailAdvice = nullptr;
  uikit::Control* imgWarning = nullptr;
  uikit::Control* startApp = nullptr;
  std::vector<uikit::Option*> frameDots;  // image_play_option1, 2, ...

 protected:
  std::string GetWindowClassName() const override { return "LUMAREST_UI_Frame"; }
  uikit::LRESULT HandleMessage(unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
  void OnLayoutBuilt() override;
  void InitWindow() override;
  void OnClick(uikit::Notification& notification) override;
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "InstallMainWnd.xml"; }
  bool ResponseDefaultKeyEvent(unsigned key) override { return key == uikit::VK_ESCAPE; }
  uikit::ResourceType GetResourceType() const override { return uikit::ResourceType::ZipResource; }
  int GetResourceID() const override { return 138; }
  uikit::LRESULT OnSysCommand(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                              bool& handled) override;
  uikit::LRESULT HandleCustomMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                     bool& handled) override;
  void Notify(uikit::Notification& notification) override;

 private:
  void LookUpControls();
  void LoadConfiguration();
  void ReportMachineProfileOnce(int screenWidth, int screenHeight);
  void OnHeaderClick(uikit::Notification& notification);
  void OnItemSelect(uikit::Notification& notification);
  void OnSelectChanged(uikit::Notification& notification);
  void OnLink(uikit::Notification& notification);
  void OnInstall();
  void OnAgreement();
  void OnSettingsToggle();
  void OnStartApp();
  void OpenAdviceAddress();
  void AdvanceAnimation();
  void NextSlideStep();
  void MinimizeWindow();
  bool FailureShown() const;
  std::wstring productSizeText() const;
  void ShowFormattedSpace();

  mutable std::mutex textsMutex_;  // the format texts and adviceUrl
  std::wstring installLabelFormat_;
  std::wstring spaceNeedFormat_;
  std::wstring spaceFreeFormat_;
  std::wstring adviceUrl_;
  // The running (or last) workflow; joined before the next starts and when the window goes.
  std::thread workflowThread_;
  // Asking the configuration service, from the layout's making until InitWindow needs the answer.
  std::optional<ProductConfigurationLoad> configurationLoad_;
};
