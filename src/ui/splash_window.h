// The launch splash: a small transparent window with the product's logo and name over a turning
// ring, shown while the installed product starts; it ends the installer.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "ui/language.h"
#include "uikit/window.h"

// Posted by the launch thread: the splash has done its work, end the process.
inline constexpr unsigned kMsgSplashDone = uikit::WM_USER + 2;

class CAlientWnd : public uikit::WindowImplBase {
 public:
  // executable: the product's path in double quotes.
  CAlientWnd(uikit::WindowHandle mainWindow, std::wstring executable, std::wstring title,
             int seconds, LanguageIndex language);
  ~CAlientWnd() override;

  // Creates the window without an owner, centres it and runs its modal loop; the launch thread
  // ends the process, so this returns only when that is replaced (tests) or creation fails.
  int Run();

 protected:
  std::string GetWindowClassName() const override { return "CALIENTWND_UI_Frame"; }
  unsigned GetClassStyle() const override { return 0x80B; }
  uikit::LRESULT HandleMessage(unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
  void InitWindow() override;
  void OnClick(uikit::Notification& notification) override;
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return "transWnd.xml"; }
  uikit::ResourceType GetResourceType() const override { return uikit::ResourceType::ZipResource; }
  int GetResourceID() const override { return 138; }

 private:
  void LaunchThread();

  uikit::WindowHandle mainWindow_;
  std::wstring executable_;
  std::wstring title_;
  int seconds_;
  LanguageIndex language_;
  uikit::Control* foreImage_ = nullptr;
  uikit::Control* closebtn_ = nullptr;
  uikit::Control* minbtn_ = nullptr;
  uikit::Control* version_ = nullptr;
  std::thread launcher_;
};
