// The operations the install workflow fills in. Until then Install and Try again stay on the
// setting page, Browse keeps the folder and no framework check is assumed.
#include "diaglog/diagnostic_log.h"
#include "ui/main_window.h"

void InstallUIMainWnd::StartInstall() { LOG(INFO) << " StartInstall: no install workflow yet"; }

int InstallUIMainWnd::ChooseInstallFolder() { return -1; }

bool InstallUIMainWnd::UpdateDiskSpace(const std::wstring&) {
  ShowFormattedSpace();
  return false;
}

bool InstallUIMainWnd::WillShowNetFrameCheck(const std::wstring&) { return false; }
