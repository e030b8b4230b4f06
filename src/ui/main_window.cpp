/*
 * Runs the installer's main window: it prepares the window, reacts to its messages and plays the
 * animation. OnLayoutBuilt starts loading the configuration, and InitWindow finds the controls,
 * waits for that load and then uses the result for paths, logging and usage events. Later work
 * arrives as window messages and timers, which HandleMessage passes on. Control pointers may be
 * null when the skin lacks a control, so they are tested before use. Texts behind textsMutex_ are
 * reached through accessors that lock it.
 */
#include "ui/main_window.h"

#include <cairo.h>

#include <cmath>

#include "config/label_text_source.h"
#include "diaglog/diagnostic_log.h"
#include "install/work_files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/probes.h"
#include "telemetry/usage_events.h"
#include "telemetry/user_log.h"
#include "ui/message_box.h"

namespace {

constexpr wchar_t kMachineProfileKey[] = L"SOFTWARE\\Lumarest\\Downloader2.5.0";

// The configuration labels of the layout's data page, as the product configuration reads them.
class LayoutLabels : public ILabelTextSource {
 public:
  explicit LayoutLabels(const uikit::PaintManager& manager) : manager_(manager) {}
  // A missing label gives nullopt, which the caller can tell apart from a label that is there but
  // empty.
  std::optional<std::wstring> labelText(const std::wstring& name) const override {
    const uikit::Control* label = manager_.FindControl(platform::ToUtf8(name));
    if (!label) return std::nullopt;
    return label->GetTextW();
  }

 private:
  // Held by reference, so an adapter must not outlive the window's paint manager.
  const uikit::PaintManager& manager_;
};

}  // namespace

// The handlers capture this. The "selectchanged" one is what turns the selection of a frame dot
// into a slide.
InstallUIMainWnd::InstallUIMainWnd() {
  BindNotification("headerclick", [this](uikit::Notification& n) { OnHeaderClick(n); });
  BindNotification("itemselect", [this](uikit::Notification& n) { OnItemSelect(n); });
  BindNotification("selectchanged", [this](uikit::Notification& n) { OnSelectChanged(n); });
}

InstallUIMainWnd::~InstallUIMainWnd() {
  // The installer itself ends its process without destroying the window; this is for owners
  // that do destroy it (tests), so the workflow never outlives the window it changes.
  if (workflowThread_.joinable()) workflowThread_.join();
}

// Starts the load as soon as the labels exist. LoadConfiguration collects the result later, and
// starts the load itself if this did not happen.
void InstallUIMainWnd::OnLayoutBuilt() {
  // The service answers while the window is made and InitWindow's first steps run.
  configurationLoad_.emplace(LayoutLabels(GetPaintManager()));
}

// The order matters: the controls are looked up before they are hidden or filled, and
// LoadConfiguration comes before the steps that dereference config.
void InstallUIMainWnd::InitWindow() {
  retried = false;
  animationFrameCount = CountAnimationFrames(GetPaintManager());
  GetPaintManager().SetDefaultDisabledColor(0xFFFFFFFF);
  LookUpControls();
  for (uikit::Control* failure : {textFailRetry, textFailAdvice, imgWarning}) {
    if (failure) failure->SetVisible(false);
  }
  setAdviceUrl(L"");
  // The dots are numbered without gaps from 1, and the first missing number ends the search. Dot n
  // is stored at index n - 1, which OnSelectChanged relies on.
  for (int n = 1;; ++n) {
    auto* dot = GetPaintManager().Find<uikit::Option>("image_play_option" + std::to_string(n));
    if (!dot) break;
    frameDots.push_back(dot);
  }

  LoadConfiguration();

  defaultInstallRoot = platform::GetProgramFilesFolder() + platform::kPathSeparator + L"Orvane";
  if (installFilePathEdit) installFilePathEdit->SetText(defaultInstallRoot);

  std::wstring productDownloadFolder, downloadUrl;
  // This also fills productFolderName, which GetInstallDir needs later. The log is only directed
  // to its file when the paths could be determined.
  if (GetProductPaths(*config, &productDownloadFolder, &productFolderName, &downloadUrl)) {
    logFilePath =
        productDownloadFolder + platform::kPathSeparator + GetDownloadFileName(*config) + L".log";
    ConfigureDiagnosticLog(logFilePath);
  }
  // Each frame stays for seven seconds; StartAnimation and OnSelectChanged use this period for the
  // timer.
  animationPeriodMs = 7000;

  int screenWidth = 0, screenHeight = 0;
  const double scale = sysinfo::GetScreenResolution(screenWidth, screenHeight);
  LOG(INFO) << " Downloader version: "
            << sysinfo::GetFileVersionString(platform::GetExecutablePath());
  LOG(INFO) << " Screen: " << screenWidth << "*" << screenHeight << ", " << scale;
  LOG(INFO) << " Request For Product Config -- "
            << "[Downloader Id]: " << config->Downloader_id << " [Site Id]: " << config->Site_id
            << " [Language Id]: " << config->Language_id;
  config->printContent();

  CUserLog::getInstance().setProductInfo(config->Site_id, platform::ToUtf8(config->Software_name),
                                         platform::ToAnsi(config->Download_url));
  UsageEvents().reportEvent("CrashRate", "Start", "", false);
  ReportMachineProfileOnce(screenWidth, screenHeight);
  UsageEvents().reportEvent("Download", "1.Launch", "", false);
  SetIcon(143);
  DetectSystemLanguage();
}

// Fills the control pointers from the skin. A control that is missing or of another kind leaves
// its pointer null and is logged, so a reduced skin still gets a window.
void InstallUIMainWnd::LookUpControls() {
  auto& pm = GetPaintManager();
  std::vector<std::string> missing;
  auto find = [&](const char* name) {
    uikit::Control* control = pm.FindControl(name);
    if (!control) missing.push_back(name);
    return control;
  };
  // The second argument only tells the compiler which type is wanted; its value is not used.
  auto findAs = [&]<class T>(const char* name, T*) {
    T* control = dynamic_cast<T*>(find(name));
    // An absent control was already recorded by find. The second lookup succeeds only for a
    // control of the wrong kind, so no name is listed twice.
    if (!control && pm.FindControl(name)) missing.push_back(name);
    return control;
  };
  closebtn = find("closebtn");
  minbtn = find("minbtn");
  mainTabLayout = findAs("main_tablayout", mainTabLayout);
  pageLayout = findAs("page_layout", pageLayout);
  setLayout = findAs("set_layout", setLayout);
  installFilePathEdit = findAs("install_file_path_edit", installFilePathEdit);
  installProgress = findAs("install_progress", installProgress);
  installLabel = find("install_label");
  spaceNeed = find("space_need");
  spaceFree = find("space_free");
  installSetting = find("install_setting");
  licenseLink = find("license_link");
  licenseCheckbox = findAs("license_checkbox", licenseCheckbox);
  agreeImprovementCheckbox = findAs("agree_improvement_checkbox", agreeImprovementCheckbox);
  installBtn = find("install_btn");
  licenseEnglish = find("license_english");
  licenseJapanese = find("license_japanese");
  licenseText = find("license_text");
  licenseTextLayout = find("license_text_layout");
  languageCombox = findAs("language_combox", languageCombox);
  selectLanguageText = find("select_language_text");
  installPathText = find("install_path_text");
  browserBtn = find("browser_btn");
  imagePlay = find("image_play");
  backgroudLayout = find("backgroudlayout");
  textFailRetry = find("text_fail_retry");
  textFailAdvice = find("text_fail_advice");
  imgWarning = find("img_warning");
  startApp = find("start_app");
  for (const std::string& name : missing)
    LOG(INFO) << " Skin lacks the control " << name << " (or it is of another kind)";
}

void InstallUIMainWnd::LoadConfiguration() {
  const LayoutLabels labels(GetPaintManager());
  // A missing label is read as empty text before the number is parsed.
  const auto id = [&labels](const wchar_t* name) {
    return static_cast<std::int32_t>(ParseLeadingInteger(labels.labelText(name).value_or(L"")));
  };
  downloaderId = id(L"Downloader_id");
  launchSplashSeconds = id(L"Gif_duration");
  // Normally OnLayoutBuilt has already begun the load, and Finish below only has to complete it.
  if (!configurationLoad_) configurationLoad_.emplace(labels);
  config = configurationLoad_->Finish(labels);
  // Drops the finished loader, so that another call would begin a new load.
  configurationLoad_.reset();
}

// Sends the system facts once per machine, with the registry value GA_PC as the marker: any
// non-empty value skips the report.
void InstallUIMainWnd::ReportMachineProfileOnce(int screenWidth, int screenHeight) {
  if (!sysinfo::ReadRegString(platform::HKEY_LOCAL_MACHINE, kMachineProfileKey, L"GA_PC").empty())
    return;
  UsageEvents().reportEvent("PC", "SysOS", sysinfo::GetOsName() + sysinfo::OsWidthText(), false);
  UsageEvents().reportEvent("PC", "SysLanguage", sysinfo::GetSystemLocaleName(), false);
  UsageEvents().reportEvent("PC", "SysScreenResolution",
                            platform::Sprintf("%d*%d", screenWidth, screenHeight), false);
  // Written after the events, so a run that ends before this point reports again next time. The
  // same happens if the value cannot be stored.
  sysinfo::WriteRegString(platform::HKEY_LOCAL_MACHINE, kMachineProfileKey, L"GA_PC", L"1");
}

void InstallUIMainWnd::SetWindowHeight(bool expanded) {
  // Keeps the present width and changes only the height; kWindowWidth steps in while the client
  // width is still 0.
  const int width = GetPaintManager().GetClientSize().cx;
  ResizeClient(width > 0 ? width : kWindowWidth, expanded ? kExpandedHeight : kCompactHeight);
}

// Close mode 1 leaves the message loop at once. In any other mode the number is passed on as the
// kind of message box to show, and this method itself does not quit.
void InstallUIMainWnd::RequestClose() {
  if (closeMode == 1) {
    UsageEvents().reportEvent("CrashRate", "Close", "", true);
    UsageEvents().reportEvent("DownloaderInfo", "CloseInstallCompleteWindow", "", false);
    uikit::PostQuitMessage(0);
    return;
  }
  UsageEvents().reportEvent("DownloaderInfo", "CloseDownloadWindow", "", false);
  ShowMessageBox(closeMode);
}

void InstallUIMainWnd::ShowMessageBox(int kind) {
  // The box lives on the stack, so it must be finished by the time the modal call returns.
  MessageBoxWnd box(kind, languageIndex);
  box.ShowModalFor(this);
}

// Goes through the system command path; OnSysCommand leaves SC_MINIMIZE unhandled, so the normal
// handling carries it out.
void InstallUIMainWnd::MinimizeWindow() { SendMessage(uikit::WM_SYSCOMMAND, uikit::SC_MINIMIZE); }

// The cases break instead of returning, so the base class sees each message too, including the
// window's own.
uikit::LRESULT InstallUIMainWnd::HandleMessage(unsigned message, std::uintptr_t wParam,
                                               std::intptr_t lParam) {
  switch (message) {
    case uikit::WM_TIMER:
      // The two timers have separate jobs: one moves to the next frame, the other draws the steps
      // of the slide between two frames.
      if (wParam == kAnimationTimer) AdvanceAnimation();
      if (wParam == kSlideStepTimer) NextSlideStep();
      break;
    case kMsgLanguageApplied:
      if (installSetting) installSetting->SetVisible(true);
      if (licenseLink) licenseLink->SetVisible(true);
      break;
    case kMsgRunEnded:
      ShowWindow(true);
      // The size is set before centring, because the centred position depends on it.
      ResizeClient(kWindowWidth, kCompactHeight);
      CenterWindow();
      break;
    case kMsgQuit:
      UsageEvents().reportEvent("CrashRate", "Close", "", true);
      uikit::PostQuitMessage(0);
      break;
    case kMsgClearAppData:
      clearAppData();
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(message, wParam, lParam);
}

uikit::LRESULT InstallUIMainWnd::HandleCustomMessage(unsigned, std::uintptr_t, std::intptr_t,
                                                     bool& handled) {
  handled = false;
  return 0;
}

uikit::LRESULT InstallUIMainWnd::OnSysCommand(unsigned, std::uintptr_t wParam, std::intptr_t,
                                              bool& handled) {
  // Restoring a window that is not minimised leaves it where it is in the stacking order, so a
  // message box that asked for it stays on top.
  if (wParam == uikit::SC_RESTORE && !IsMinimized()) {
    handled = true;
    return 0;
  }
  if (wParam != uikit::SC_CLOSE) {
    handled = false;
    return 0;
  }
  // Unlike RequestClose, a close by system command ends the loop without showing a message box,
  // whatever closeMode is.
  UsageEvents().reportEvent("CrashRate", "Close", "", true);
  uikit::PostQuitMessage(0);
  handled = true;
  return 0;
}

// The label gets the full percentage, while the bar takes whole numbers with the fraction cut off:
// 45.7 sets it to 45. The format is fetched on each call, so a changed text shows at the next
// update.
void InstallUIMainWnd::showInstallProgress(float percent) {
  if (installLabel)
    installLabel->SetText(
        platform::FormatWithOne(installLabelFormat(), static_cast<double>(percent)));
  if (installProgress) installProgress->SetValue(static_cast<int>(percent));
}

// Gives 3 as long as no configuration has been loaded.
int InstallUIMainWnd::downloaderType() const { return config ? config->Downloader_type : 3; }

// Returns a copy made under the lock, so the caller can go on using the text while another thread
// replaces it. The other text accessors work the same way.
std::wstring InstallUIMainWnd::installLabelFormat() const {
  std::lock_guard lock(textsMutex_);
  return installLabelFormat_;
}

std::wstring InstallUIMainWnd::spaceNeedFormat() const {
  std::lock_guard lock(textsMutex_);
  return spaceNeedFormat_;
}

std::wstring InstallUIMainWnd::spaceFreeFormat() const {
  std::lock_guard lock(textsMutex_);
  return spaceFreeFormat_;
}

std::wstring InstallUIMainWnd::adviceUrl() const {
  std::lock_guard lock(textsMutex_);
  return adviceUrl_;
}

void InstallUIMainWnd::setAdviceUrl(const std::wstring& url) {
  std::lock_guard lock(textsMutex_);
  adviceUrl_ = url;
}

bool InstallUIMainWnd::PrepareWorkDir(std::wstring* workDir) const {
  // The leading :: is required: inside the class the bare name finds this member, which takes
  // other parameters.
  return ::PrepareWorkDir(*config, workDir);
}

std::wstring InstallUIMainWnd::GetInstallDir() const {
  // Reads the edit at the moment of the call, so a path changed by the user counts; without the
  // edit an empty path is passed.
  return ::GetInstallDir(installFilePathEdit ? installFilePathEdit->GetTextW() : L"",
                         productFolderName);
}

void InstallUIMainWnd::clearAppData() const { ::clearAppData(*config); }

// --- Animation ---

int InstallUIMainWnd::AnimationGeometry(int question) const {
  // The InstallAnimation constructor asks these questions once, so InitWindow must have counted
  // the frames before StartAnimation runs. Sizes are in layout units.
  switch (question) {
    case 0:
      return animationFrameCount;
    case 1:
      return kWindowWidth;
    case 2:
      return 300;
    default:
      return 0;
  }
}

void InstallUIMainWnd::StartAnimation() {
  if (!imagePlay) return;
  // The animation takes its area from the control's position at this moment and keeps it for all
  // slides.
  animation = std::make_unique<InstallAnimation>(*this, imagePlay->GetPos(), GetPaintManager());
  std::vector<std::wstring> captions, extraCaptions;
  // Captions are matched to frames by their place in the list. A frame without a caption needs an
  // empty label rather than none, or the later captions move up one frame.
  for (int n = 1;; ++n) {
    const uikit::Control* main = FindControl("anima_text_" + std::to_string(n));
    const uikit::Control* extra = FindControl("anima_text_extra_" + std::to_string(n));
    if (!main && !extra) break;
    if (main) captions.push_back(main->GetTextW());
    if (extra) extraCaptions.push_back(extra->GetTextW());
  }
  animation->BuildFilmStrip(captions, extraCaptions,
                            {GetLanguageFont(languageIndex), config && config->Software_id == 10});
  currentFrame = 1;
  if (!frameDots.empty()) frameDots.front()->Selected(true, false);
  // BuildFilmStrip has just put this picture into the cache, so it has to run first.
  imagePlay->SetBkImage("FirstFrame");
  if (animation->frameCount() > 1) SetTimer(kAnimationTimer, animationPeriodMs);
}

// Chooses the dot after the current frame: frame 1 leads to the second dot, frame 2 to the third,
// and everything else back to the first. With only two dots, frame 2 also returns to the first.
// Selecting the dot is all that is done here; OnSelectChanged starts the slide.
void InstallUIMainWnd::AdvanceAnimation() {
  std::size_t next = 0;
  if (currentFrame == 1 && frameDots.size() >= 2) next = 1;
  if (currentFrame == 2 && frameDots.size() >= 3) next = 2;
  if (next < frameDots.size()) frameDots[next]->Selected(true);
}

void InstallUIMainWnd::OnSelectChanged(uikit::Notification& notification) {
  int target = -1;
  for (std::size_t i = 0; i < frameDots.size() && i < 3; ++i) {
    // Dots 0, 1 and 2 stand for the frame codes 1, 2 and 0. A sender that is not one of them
    // leaves target at -1 and is ignored.
    if (notification.sender == frameDots[i]) target = i == 0 ? 1 : i == 1 ? 2 : 0;
  }
  if (target < 0) return;
  // Starts the period anew, so a frame chosen by a click also stays for its full time.
  SetTimer(kAnimationTimer, animationPeriodMs);
  // The steps of a slide come from a timer, so input and painting go on between them.
  if (animation && animation->BeginSlide(currentFrame, target)) SetTimer(kSlideStepTimer, 50);
  // Updated after BeginSlide, which needs the old frame as its start, and also when there was
  // nothing to slide.
  currentFrame = target;
}

// BeginSlide draws step 1 at once, so the timer brings the other 24, about 1.2 seconds at 50 ms
// each. The last one is drawn and still returns false, which leads on to stopping the timer.
void InstallUIMainWnd::NextSlideStep() {
  if (animation && animation->NextSlideStep()) return;
  KillTimer(kSlideStepTimer);
  // Later repaints of other controls keep showing the frame the slide ended on.
  if (animation && imagePlay && !animation->LastStepName().empty())
    imagePlay->SetBkImage(animation->LastStepName());
}

void InstallUIMainWnd::DrawSlideStep(const uikit::Image& step, const uikit::Rect& area) {
  const double scale = step.scale();
  // The dots are painted on a copy, because step is the cached picture and would otherwise keep
  // them for every later use.
  auto picture = uikit::Image::Create(static_cast<int>(std::lround(area.width() * scale)),
                                      static_cast<int>(std::lround(area.height() * scale)));
  cairo_t* cr = cairo_create(picture->surface());
  cairo_set_source_surface(cr, step.surface(), 0, 0);
  cairo_paint(cr);
  if (scale != 1) cairo_scale(cr, scale, scale);
  // Dots are painted at their window positions, so the origin moves to the corner of area: a dot
  // 10 units right of area.left lands at 15 pixels when the scale is 1.5.
  cairo_translate(cr, -area.left, -area.top);
  {
    // Held only while the dots are read and painted, and released before the picture goes to the
    // window.
    std::lock_guard lock(GetPaintManager().Mutex());
    for (uikit::Option* dot : frameDots) {
      if (dot->IsVisible()) dot->Paint(cr, dot->GetPos());
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(picture->surface());
  DrawImageDirect(*picture, area);
}
