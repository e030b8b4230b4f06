// The skinned message box: a numbered kind selects its layout, icon, texts ("message_page" of the
// language file) and buttons, and what its buttons do besides closing it.
#pragma once

#include "ui/language.h"
#include "uikit/window.h"

// Kinds of message box.
enum MessageBoxKind : int {
  kMessageReplace = 0,           // not raised by the installer
  kMessageCancelInstall = 2,     // the close button before the installation ended
  kMessageAppRunning = 3,        // the product is running
  kMessagePathError = 4,         // the chosen folder cannot be used
  kMessageDownloadPage = 5,      // its own layout and texts; not raised by the installer
  kMessageInstallTimeout = 6,    // the product's installer did not finish in time
  kMessageVerifyFailed = 7,      // the download failed verification
  kMessageServerFailed = 8,      // the download could not be set up
  kMessageNetworkDown = 9,       // the network is disconnected
  kMessageDownloadStalled = 10,  // the download stalled or its sources failed
  kMessageNoSpace = 11,          // not enough free disk space
  kMessageLaunchHint = 12,       // not raised by the installer
};

// Posted to the owner by kinds 6 and 7: remove the downloaded data.
inline constexpr unsigned kMsgClearAppData = uikit::WM_USER + 4;

class MessageBoxWnd : public uikit::WindowImplBase {
 public:
  MessageBoxWnd(int kind, LanguageIndex language);

  // Creates the box owned by owner on the calling thread, restores a minimised owner, centres
  // the box and runs its modal loop; returns the close code (1 confirmed, 2 declined, 0 when the
  // box could not be made). Kind 2's yes button ends the process instead of returning.
  int ShowModalFor(uikit::WindowImplBase* owner);

  int kind() const { return kind_; }

  // Tests watch boxes as they open: called on the box's thread before its modal loop runs.
  using OpenObserver = void (*)(MessageBoxWnd& box);
  static OpenObserver SetOpenObserver(OpenObserver observer);

 protected:
  std::string GetWindowClassName() const override { return "MESSAGEBOX_UI_Frame"; }
  unsigned GetClassStyle() const override { return 0x80B; }
  void InitWindow() override;
  void OnClick(uikit::Notification& notification) override;
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override;
  uikit::ResourceType GetResourceType() const override { return uikit::ResourceType::ZipResource; }
  int GetResourceID() const override { return 138; }

 private:
  void FillTexts();

  const int kind_;
  const LanguageIndex language_;
  uikit::WindowHandle owner_ = 0;
  uikit::Control* closebtn_ = nullptr;
  uikit::Control* minbtn_ = nullptr;
  uikit::Control* btnYes_ = nullptr;
  uikit::Control* btnNo_ = nullptr;
  uikit::Control* msgDescribe_ = nullptr;
  uikit::Control* msgQuestion_ = nullptr;
  uikit::Control* iconImage_ = nullptr;
};
