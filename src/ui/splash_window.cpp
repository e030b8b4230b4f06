/*
 * Shows an animated splash while a second thread starts the product. InitWindow starts the ring
 * timer and that thread; LaunchThread launches, waits, reports the closing event and posts
 * kMsgSplashDone, and HandleMessage then ends the process on the window's thread. The thread never
 * touches the controls, only members set by the constructor.
 */
#include "ui/splash_window.h"

#include <chrono>
#include <cstdio>

#include "install/product_launch.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"
#include "ui/launch_hint.h"
#include "ui/process_end.h"

namespace {

constexpr unsigned kRingTimer = 1000;
constexpr unsigned kRingPeriodMs = 50;
constexpr int kRingPictures = 21;
std::atomic<int> ringFrame{0};

}  // namespace

CAlientWnd::CAlientWnd(uikit::WindowHandle mainWindow, std::wstring executable, std::wstring title,
                       int seconds, LanguageIndex language)
    : mainWindow_(mainWindow),
      executable_(std::move(executable)),
      title_(std::move(title)),
      seconds_(seconds),
      language_(language) {}

CAlientWnd::~CAlientWnd() {
  // The thread uses this object's members, and destroying a joinable std::thread would terminate
  // the process, so this can block for the remaining seconds_.
  if (launcher_.joinable()) launcher_.join();
}

int CAlientWnd::Run() {
  if (!Create(0, platform::ToUtf8(title_), 0, 0, 600, 400)) return 0;
  CenterWindow();
  return ShowModal();
}

void CAlientWnd::InitWindow() {
  GetPaintManager().SetRightToLeft(IsRightToLeft(language_));
  closebtn_ = FindControl("closebtn");
  minbtn_ = FindControl("minbtn");
  foreImage_ = FindControl("foreImage");
  version_ = FindControl("version");
  if (version_ && version_->GetText().empty()) version_->SetText(title_);
  SetTimer(kRingTimer, kRingPeriodMs);
  launcher_ = std::thread([this] { LaunchThread(); });
}

void CAlientWnd::LaunchThread() {
  // A nonzero result shows the hint instead of waiting; zero keeps the splash up for seconds_.
  if (StartTargetMainExe(executable_) != 0) {
    ShowLaunchHint(language_);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds_));
  }
  UsageEvents().reportEvent("CrashRate", "Close", "", true);
  PostMessage(kMsgSplashDone);
}

uikit::LRESULT CAlientWnd::HandleMessage(unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  if (message == uikit::WM_TIMER) {
    char picture[32];
    // Frames run from bg00.png to bg20.png, then wrap: count 21 gives 00 again. At 50 ms each, a
    // full turn takes about 1050 ms.
    std::snprintf(picture, sizeof picture, "skin/gif/bg%.2d.png", ringFrame.load() % kRingPictures);
    ++ringFrame;
    if (foreImage_) foreImage_->SetBkImage(picture);
  } else if (message == kMsgSplashDone) {
    EndProcess(0);
    Close(0);  // reached only when the process ending was replaced
  }
  return WindowImplBase::HandleMessage(message, wParam, lParam);
}

void CAlientWnd::OnClick(uikit::Notification& notification) {
  if (notification.sender && notification.sender == closebtn_) Close(2);
  if (notification.sender && notification.sender == minbtn_)
    SendMessage(uikit::WM_SYSCOMMAND, uikit::SC_MINIMIZE);
}
