/*
 * Runs one modal box for each MessageBoxWnd object. ShowModalFor creates the window and returns
 * the code that OnClick passes to Close. InitWindow looks up the layout's controls, then FillTexts
 * turns the kind into an icon and text keys through kKinds, and the keys into words of the chosen
 * language. A control pointer stays null when the layout lacks that control, so each use checks
 * for it.
 */
#include "ui/message_box.h"

#include <atomic>

#include "diaglog/diagnostic_log.h"
#include "telemetry/usage_events.h"
#include "ui/process_end.h"

namespace {

// The wide strings are keys into the language page, not text to display; a null key gives an empty
// text.
struct KindTexts {
  int kind;
  const char* icon;
  const wchar_t* description;
  const wchar_t* question;
  const wchar_t* yes;
  const wchar_t* no;  // null: the no button is hidden
};

constexpr const char* kHelpIcon = "skin/message_help.png";
constexpr const char* kWarningIcon = "skin/message_exclamation.png";

// Kind 5 has no row, as InitWindow skips FillTexts for it. Another kind without a row would get
// blank texts.
constexpr KindTexts kKinds[] = {
    {kMessageReplace, kHelpIcon, L"ReplaceDesText", L"ReplaceQueText", L"ReplaceText",
     L"CancelText"},
    {kMessageCancelInstall, kHelpIcon, L"CancelDesText", L"CancelQueText", L"YesText", L"NoText"},
    {kMessageAppRunning, kHelpIcon, L"AppExistDesText", L"AppExistQueText", L"OkButtonText",
     nullptr},
    {kMessagePathError, kWarningIcon, L"PathErrorDesText", nullptr, L"OkButtonText", nullptr},
    {kMessageInstallTimeout, kWarningIcon, L"InstallRunTimeOutDesText", L"InstallRunTimeOutQueText",
     L"ConfirmText", nullptr},
    {kMessageVerifyFailed, kWarningIcon, L"MD5FailDesText", L"MD5FailQueText", L"ConfirmText",
     nullptr},
    {kMessageServerFailed, kWarningIcon, L"UrlFailDexText", L"UrlFailQueText", L"ConfirmText",
     nullptr},
    {kMessageNetworkDown, kWarningIcon, L"InternetFailDesText", L"InternetFailQueText",
     L"ConfirmText", nullptr},
    {kMessageDownloadStalled, kWarningIcon, L"InternetTimeoutDesText", L"InternetTimeoutQueText",
     L"ConfirmText", nullptr},
    {kMessageNoSpace, kWarningIcon, L"NoEnoughSpaceDesText", nullptr, L"OkButtonText", nullptr},
    {kMessageLaunchHint, kWarningIcon, L"ClickShortcutToLaunchText", nullptr, L"ConfirmText",
     nullptr},
};

const KindTexts* FindKind(int kind) {
  for (const KindTexts& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// Atomic because boxes may open on different threads while the observer is being swapped.
std::atomic<MessageBoxWnd::OpenObserver> openObserver{nullptr};

bool PostsClearAppData(int kind) {
  return kind == kMessageInstallTimeout || kind == kMessageVerifyFailed;
}

}  // namespace

MessageBoxWnd::MessageBoxWnd(int kind, LanguageIndex language) : kind_(kind), language_(language) {
  BindNotification("headerclick", [](uikit::Notification&) {});
}

std::string MessageBoxWnd::GetSkinFile() {
  return kind_ == kMessageDownloadPage ? "MessageBox_down.xml" : "MessageBox.xml";
}

int MessageBoxWnd::ShowModalFor(uikit::WindowImplBase* owner) {
  owner_ = owner ? owner->GetHWND() : 0;
  if (!Create(owner_, "MSGUIDemo", 0, 0, 452, 190)) return 0;
  if (owner) owner->SendMessage(uikit::WM_SYSCOMMAND, uikit::SC_RESTORE);
  CenterWindow();
  if (OpenObserver observer = openObserver.load()) observer(*this);
  return ShowModal();
}

MessageBoxWnd::OpenObserver MessageBoxWnd::SetOpenObserver(OpenObserver observer) {
  return openObserver.exchange(observer);
}

void MessageBoxWnd::InitWindow() {
  GetPaintManager().SetRightToLeft(IsRightToLeft(language_));
  closebtn_ = FindControl("closebtn");
  minbtn_ = FindControl("minbtn");
  btnYes_ = FindControl("btn_yes");
  btnNo_ = FindControl("btn_no");
  msgDescribe_ = FindControl("msg_describe");
  msgQuestion_ = FindControl("msg_question");
  iconImage_ = FindControl("iconimage");
  const uikit::Control* title = FindControl("title");
  SetAccessibleWindow(uikit::AccessibleWindowRole::Alert, title ? title->GetText() : "");
  if (!closebtn_ || !minbtn_ || !btnYes_ || !btnNo_ || !msgDescribe_ || !msgQuestion_ ||
      !iconImage_) {
    LOG(INFO) << " Message box layout lacks one of its controls, kind: " << kind_;
  }
  // Kind 5 keeps the texts of its own layout; FillTexts would find no row for it and overwrite
  // them with empty strings.
  if (kind_ != kMessageDownloadPage) FillTexts();
}

void MessageBoxWnd::FillTexts() {
  bool fileRead = false;
  const auto page = ReadLanguagePage(L"message_page", language_, &fileRead);
  // With no language file the controls keep whatever the layout gave them. A file that was read
  // but lacks the page goes on and blanks them.
  if (!fileRead) return;
  const KindTexts* row = page ? FindKind(kind_) : nullptr;
  // Dereferences page unchecked, which holds because it is called only when row is set, and row is
  // set only when page exists. The first entry with the name wins; an unknown key gives an empty
  // string.
  auto text = [&](const wchar_t* key) -> std::wstring {
    if (!key) return L"";
    for (const auto& [name, value] : *page) {
      if (name == key) return value;
    }
    return L"";
  };
  std::wstring yes, no, describe, question;
  if (row) {
    if (iconImage_) iconImage_->SetBkImage(row->icon);
    describe = text(row->description);
    question = text(row->question);
    yes = text(row->yes);
    no = text(row->no);
  }
  // Only kinds 0 and 2 offer a choice, matching the rows with a non-null no key.
  if (page && btnNo_ && kind_ != kMessageReplace && kind_ != kMessageCancelInstall)
    btnNo_->SetVisible(false);
  if (btnYes_) btnYes_->SetText(yes);
  if (btnNo_) btnNo_->SetText(no);
  if (msgDescribe_) msgDescribe_->SetText(describe);
  if (msgQuestion_) msgQuestion_->SetText(question);
}

void MessageBoxWnd::OnClick(uikit::Notification& notification) {
  uikit::Control* sender = notification.sender;
  // Must come first: a null sender would otherwise equal the pointer of a control the layout
  // lacks.
  if (!sender) return;
  if (sender == btnYes_) {
    if (kind_ == kMessageCancelInstall) {
      // Reported before EndProcess, since nothing after it runs in production; the return matters
      // only when tests replaced the ending, and the box then stays open.
      UsageEvents().reportEvent("CrashRate", "Close", "", true);
      EndProcess(0);
      return;
    }
    if (PostsClearAppData(kind_)) uikit::PostMessage(owner_, kMsgClearAppData);
    Close(1);
  } else if (sender == btnNo_) {
    Close(2);
  } else if (sender == closebtn_) {
    // Dismissing kind 6 or 7 here still asks the owner for the cleanup, though the code is 2 as
    // for declining.
    if (PostsClearAppData(kind_)) uikit::PostMessage(owner_, kMsgClearAppData);
    Close(2);
  } else if (sender == minbtn_) {
    SendMessage(uikit::WM_SYSCOMMAND, uikit::SC_MINIMIZE);
  }
}
