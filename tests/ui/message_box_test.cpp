// Message boxes of every kind: texts, icon, buttons, and what each button does.
#include <atomic>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "ui/process_end.h"
#include "ui_test_support.h"

namespace {

using ui_test::Click;
using ui_test::Pump;

// Boxes are tested in two ways: created directly to check texts, icon and buttons, and run modally
// on a second thread to check what a click does. In the modal case the test thread keeps pumping
// the owner's messages, while the open observer hands it the box to click. The results come back
// as the close code, the recorded process end, the events in sink_ and the state of the download
// file.
class MessageBoxTest : public ui_test::WindowTest {};

// One expected box. A null text key stands for an empty text, as Text() turns it into one.
struct KindCase {
  int kind;
  const char* icon;
  const wchar_t* description;
  const wchar_t* question;
  const wchar_t* yes;
  const wchar_t* no;  // null: hidden
};

// A box made for a kind, as ShowMessageBox makes it, without its modal loop.
class TestBox : public MessageBoxWnd {
 public:
  using MessageBoxWnd::MessageBoxWnd;
};

std::wstring Text(const wchar_t* key, LanguageIndex language) {
  return key ? GetLanguageText(L"message_page", key, language) : L"";
}

TEST_F(MessageBoxTest, EveryKindShowsItsTextsIconAndButtons) {
  auto owner = OpenWindow();
  const KindCase cases[] = {
      {0, "skin/message_help.png", L"ReplaceDesText", L"ReplaceQueText", L"ReplaceText",
       L"CancelText"},
      {2, "skin/message_help.png", L"CancelDesText", L"CancelQueText", L"YesText", L"NoText"},
      {3, "skin/message_help.png", L"AppExistDesText", L"AppExistQueText", L"OkButtonText",
       nullptr},
      {4, "skin/message_exclamation.png", L"PathErrorDesText", nullptr, L"OkButtonText", nullptr},
      {6, "skin/message_exclamation.png", L"InstallRunTimeOutDesText", L"InstallRunTimeOutQueText",
       L"ConfirmText", nullptr},
      {7, "skin/message_exclamation.png", L"MD5FailDesText", L"MD5FailQueText", L"ConfirmText",
       nullptr},
      {8, "skin/message_exclamation.png", L"UrlFailDexText", L"UrlFailQueText", L"ConfirmText",
       nullptr},
      {9, "skin/message_exclamation.png", L"InternetFailDesText", L"InternetFailQueText",
       L"ConfirmText", nullptr},
      {10, "skin/message_exclamation.png", L"InternetTimeoutDesText", L"InternetTimeoutQueText",
       L"ConfirmText", nullptr},
      {11, "skin/message_exclamation.png", L"NoEnoughSpaceDesText", nullptr, L"OkButtonText",
       nullptr},
      {12, "skin/message_exclamation.png", L"ClickShortcutToLaunchText", nullptr, L"ConfirmText",
       nullptr},
      {13, "skin/message_help.png", nullptr, nullptr, nullptr, nullptr},
  };
  // English, Japanese and Arabic.
  for (LanguageIndex language : {0, 1, 8}) {
    for (const KindCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " language " << language);
      TestBox box(c.kind, language);
      // The requested width of 452 does not last: these kinds set their own width of 500.
      ASSERT_TRUE(box.Create(owner->GetHWND(), "MSGUIDemo", 0, 0, 452, 190));
      EXPECT_EQ(box.GetWindowRect().width(), 500);
      EXPECT_EQ(box.FindControl("iconimage")->GetBkImage(), c.icon);
      EXPECT_EQ(box.FindControl("msg_describe")->GetTextW(), Text(c.description, language));
      EXPECT_EQ(box.FindControl("msg_question")->GetTextW(), Text(c.question, language));
      EXPECT_EQ(box.FindControl("btn_yes")->GetTextW(), Text(c.yes, language));
      // The comparison above would also pass if the lookup gave an empty text on both sides, so a
      // kind with a yes key must show some text.
      EXPECT_FALSE(box.FindControl("btn_yes")->GetText().empty() && c.yes);
      EXPECT_EQ(box.FindControl("btn_no")->IsVisible(), c.no != nullptr);
      EXPECT_EQ(box.FindControl("btn_no")->GetTextW(), Text(c.no, language));
      box.Close();
      Pump();
    }
  }
  // Kind 5 keeps its own layout and texts.
  TestBox download(kMessageDownloadPage, 8);
  ASSERT_TRUE(download.Create(owner->GetHWND(), "MSGUIDemo"));
  EXPECT_EQ(download.GetWindowRect().width(), 452);
  // Still OK although the language is 8, so these texts don't come from the language pages.
  EXPECT_EQ(download.FindControl("btn_yes")->GetText(), "OK");
  EXPECT_NE(download.FindControl("msg_describe")->GetText().find("Lumarest Studio"),
            std::string::npos);
  download.Close();
  Pump();
}

// What a click on each button does, by kind: the close code, message 1028 and the process end.
TEST_F(MessageBoxTest, ButtonsCloseReportAndClean) {
  auto owner = OpenWindow();
  std::wstring workDir;
  ASSERT_TRUE(owner->PrepareWorkDir(&workDir));
  const std::string download = platform::ToNativePath(workDir) + "LumarestStudio_x642.4.1.0.exe";
  struct Case {
    int kind;
    const char* button;
    int code;         // -1: the process ends
    bool clearsData;  // message 1028 to the owner
  };
  const Case cases[] = {
      {2, "btn_no", 2, false},   {2, "closebtn", 2, false}, {2, "btn_yes", -1, false},
      {0, "btn_no", 2, false},   {3, "btn_yes", 1, false},  {6, "btn_yes", 1, true},
      {6, "closebtn", 2, true},  {7, "btn_yes", 1, true},   {7, "closebtn", 2, true},
      {10, "btn_yes", 1, false}, {10, "closebtn", 2, false}};
  // Records the end of the process instead of letting it happen, so the test can go on. code() is
  // -1 until an end is recorded.
  ui_test::RecordedProcessEnd processEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.button);
    // Written anew for each case, since some cases delete it.
    test_support::WriteFile(download, "x");
    sink_.clear();
    processEnd.reset();
    // A value that no button gives, so a box that never returned a code is noticed.
    std::atomic<int> code{-100};
    // The box runs its modal loop on a thread of its own, as the workflow's boxes do.
    std::atomic<MessageBoxWnd*> shown{nullptr};
    // The observer lambda captures nothing, so it reaches this round's atomic through a static
    // pointer.
    static std::atomic<MessageBoxWnd*>* seen;
    seen = &shown;
    MessageBoxWnd::SetOpenObserver([](MessageBoxWnd& box) { *seen = &box; });
    std::thread raiser([&] {
      MessageBoxWnd box(c.kind, 0);
      code = box.ShowModalFor(owner.get());
      // Releases the display belonging to this thread, after the box is done and before the thread
      // ends.
      uikit::ReleaseThreadDisplay();
    });
    ASSERT_TRUE(ui_test::PumpUntil([&] { return shown.load() != nullptr; }));
    // While the modal box is open its owner takes no input; the check after the join shows that it
    // is enabled again.
    EXPECT_FALSE(owner->IsWindowEnabled());
    MessageBoxWnd* box = shown;
    // The box may be seen before its layout is done, and a button without width can't be hit.
    ASSERT_TRUE(
        ui_test::PumpUntil([&] { return box->FindControl(c.button)->GetPos().width() > 0; }));
    Click(*box, box->FindControl(c.button));
    if (c.code == -1) {
      ASSERT_TRUE(ui_test::PumpUntil([&] { return processEnd.code() == 0; }));
      // The recorded end leaves the box open, so it is closed by hand; otherwise its modal loop
      // would go on and join() would wait forever.
      box->Close(1);
    }
    raiser.join();
    // Message 1028 is handled by the owner on this thread, so it has to be pumped before the file
    // is checked.
    Pump();
    MessageBoxWnd::SetOpenObserver(nullptr);
    if (c.code == -1) {
      ASSERT_EQ(sink_.events().size(), 1u);
      EXPECT_EQ(sink_.events()[0].text(), "CrashRate/Close/");
      EXPECT_TRUE(sink_.events()[0].sendNow);
    } else {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(processEnd.code(), -1);
      EXPECT_TRUE(sink_.events().empty());
    }
    EXPECT_TRUE(owner->IsWindowEnabled());
    // The download must be gone exactly when the case clears data: kinds 6 and 7 do so for the yes
    // and the close button alike.
    EXPECT_EQ(!platform::FileExists(platform::FromNativePath(download)), c.clearsData);
  }
}

TEST_F(MessageBoxTest, ABoxRestoresAMinimisedOwner) {
  auto owner = OpenWindow();
  owner->Minimize();
  ASSERT_TRUE(owner->IsMinimized());
  // Closes the box as soon as it opens, so ShowMessageBox() returns on this thread without a
  // click.
  MessageBoxWnd::SetOpenObserver([](MessageBoxWnd& box) { box.Close(2); });
  owner->ShowMessageBox(kMessagePathError);
  MessageBoxWnd::SetOpenObserver(nullptr);
  Pump();
  EXPECT_FALSE(owner->IsMinimized());
}

}  // namespace
