// Install, Try again and Browse on the main window: the checks before a run, the workflow
// thread's changes to the window, the folder pickers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "download/download_impl.h"
#include "download/source_selection.h"
#include "install/install_workflow.h"
#include "platform/fake_folder_picker.h"
#include "platform/fake_service_manager.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/folder_dialog.h"
#include "ui/message_box.h"
#include "ui_test_support.h"

namespace {

using ui_test::Click;
using ui_test::PumpUntil;

// Guards boxesShown. Both are at file scope because the observer is a plain function with no test
// object to write to.
std::mutex boxesMutex;
std::vector<int> boxesShown;

// Stands in for the user: notes the kind of the box and closes it at once. The lock is given up
// before Close, so nothing that Close sets off can block on it.
void RecordAndCloseBox(MessageBoxWnd& box) {
  {
    std::lock_guard lock(boxesMutex);
    boxesShown.push_back(box.kind());
  }
  box.Close(1);
}

// Returns a copy made under the lock, so a box opened later does not change what a test is
// comparing.
std::vector<int> BoxesShown() {
  std::lock_guard lock(boxesMutex);
  return boxesShown;
}

class InstallFlowTest : public ui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The list outlives each test, so it must be emptied before the next one counts its boxes.
    boxesShown.clear();
    MessageBoxWnd::SetOpenObserver(RecordAndCloseBox);
  }
  void TearDown() override {
    MessageBoxWnd::SetOpenObserver(nullptr);
    WindowTest::TearDown();
  }

  // A window whose runs stay on this machine: no source test, downloads answer `result`.
  std::unique_ptr<InstallUIMainWnd> OpenQuietWindow(int result) {
    auto window = OpenWindow();
    window->config->urlList = {L"http://127.0.0.1:1/setup.exe"};
    window->config->Downloader_type = kFirstServerUrl;
    // The workflow thread calls this in place of a real download, hence the atomic counter. It
    // captures the fixture, which has to outlive the run.
    window->workflowSettings.download = [this, result](const std::wstring&, const std::wstring&) {
      ++downloads_;
      return result;
    };
    window->installFilePathEdit->SetText(platform::FromNativePath(system_->root() + "/apps"));
    return window;
  }

  // All three controls must be visible, so a failure page that is only partly shown does not
  // count.
  static bool FailureShown(const InstallUIMainWnd& window) {
    return window.textFailRetry->IsVisible() && window.textFailAdvice->IsVisible() &&
           window.imgWarning->IsVisible();
  }

  std::atomic<int> downloads_{0};
};

TEST_F(InstallFlowTest, AFailedRunEndsOnTheFailurePageAndTryAgainRunsAgain) {
  auto window = OpenQuietWindow(CDownLoadImpl::kDownloadNoNetwork);
  // Set to another value beforehand, so that the change to 1 marks the end of the run. Otherwise
  // the wait below could succeed before the run has done anything.
  window->closeMode = 2;
  window->config->Software_id = 6;  // keeps a service running
  auto* services = new platform::FakeServiceManager;
  services->services = {"LumarestWinAdService"};
  services->states = {platform::ServiceState::Running, platform::ServiceState::Stopped};
  // The window owns the fake from here on; the raw pointer is kept to read the recorded calls.
  window->serviceManager.reset(services);
  Click(*window, window->installBtn);
  // Checked straight after the click without pumping, so the stop has to be requested within the
  // click itself.
  EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "RequestStop"), 1);
  // The installing page first, in the folder the product goes into.
  EXPECT_EQ(window->installDir,
            platform::FromNativePath(system_->root() + "/apps/Lumarest Studio"));
  // Waits for both signs together, since the close mode and the failure controls need not change
  // at the same moment.
  ASSERT_TRUE(PumpUntil([&] { return window->closeMode == 1 && FailureShown(*window); }));
  EXPECT_TRUE(std::filesystem::is_directory(system_->root() + "/apps/Lumarest Studio"));
  EXPECT_EQ(BoxesShown(), std::vector<int>{9});
  EXPECT_EQ(window->mainTabLayout->GetCurSel(), 0);
  EXPECT_EQ(window->pageLayout->GetCurSel(), 1);
  EXPECT_TRUE(window->startApp->IsEnabled());
  EXPECT_EQ(window->startApp->GetTextW(),
            GetLanguageText(L"install_page", L"retry_btn", window->languageIndex));
  EXPECT_TRUE(sink_.has("Download/8.DownFail/First"));

  // Try again: the failure texts go, a second run ends the same way, now labelled Retry.
  sink_.clear();
  window->closeMode = 2;
  Click(*window, window->startApp);
  EXPECT_TRUE(sink_.has("Download/8-1.ClickTryAgain/First"));
  ASSERT_TRUE(PumpUntil([&] { return window->closeMode == 1 && FailureShown(*window); }));
  EXPECT_EQ(downloads_, 2);
  EXPECT_TRUE(sink_.has("Download/8.DownFail/Retry"));
  EXPECT_EQ(BoxesShown(), (std::vector<int>{9, 9}));
}

TEST_F(InstallFlowTest, ChecksRefuseARunningProductAndAFolderThatCannotBeMade) {
  auto window = OpenQuietWindow(CDownLoadImpl::kDownloadFailed);
  // This test program plays the running product.
  window->config->Process_name =
      platform::FromNativePath(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(window->StartInstall(), -1);
  EXPECT_EQ(BoxesShown(), std::vector<int>{3});

  // A name that is not running here, so the process check passes and the folder check is reached.
  window->config->Process_name = L"LumarestStudio";
  // A plain file in the place of a parent folder makes creating the folder fail for every user,
  // root included.
  test_support::WriteFile(system_->root() + "/file", "x");
  window->installFilePathEdit->SetText(platform::FromNativePath(system_->root() + "/file/apps"));
  EXPECT_EQ(window->StartInstall(), -1);
  // The list keeps the first box: kind 3 for the running product, then kind 4 for the folder.
  EXPECT_EQ(BoxesShown(), (std::vector<int>{3, 4}));
  EXPECT_EQ(window->mainTabLayout->GetCurSel(), 0);
  EXPECT_EQ(downloads_, 0);
}

// The setup gets the folder checked and made when Install was pressed, whatever the hidden path
// box is given after that.
TEST_F(InstallFlowTest, TheSetupGetsTheFolderCheckedWhenInstallWasPressed) {
  auto window = OpenQuietWindow(CDownLoadImpl::kDownloadDone);
  std::string md5 = test_support::ReadFile(std::string(SAMPLE_SIGNED_SETUP) + ".md5");
  // Cuts the line end so that just the digest is compared: in "ab12\r\n" the last other character
  // is at 3, so everything from 4 on goes.
  md5.erase(md5.find_last_not_of("\r\n") + 1);
  window->config->Md5 = platform::FromUtf8(md5);
  window->config->Software_version = L"1.0.0.0";
  const std::string elsewhere = system_->root() + "/elsewhere";
  // Changes the path box in the middle of the run, then puts the signed sample where the download
  // belongs. A workflow that read the box again would install under elsewhere, which the last
  // checks rule out.
  window->workflowSettings.download = [&](const std::wstring&, const std::wstring& path) {
    window->installFilePathEdit->SetText(platform::FromNativePath(elsewhere));
    std::filesystem::copy_file(SAMPLE_SIGNED_SETUP, platform::ToNativePath(path),
                               std::filesystem::copy_options::overwrite_existing);
    return CDownLoadImpl::kDownloadDone;
  };
  // No product page to open in a browser.
  window->FindControl(ProductPageLabel(window->languageIndex))->SetText("");
  // Set before the click so that the setup started by the run inherits it.
  setenv("LUMAREST_SAMPLE_SETUP_MS", "0", 1);
  window->closeMode = 2;
  Click(*window, window->installBtn);
  // The outcome is kept and asserted after unsetenv, because a failed ASSERT returns at once and
  // would leave the variable to later tests.
  const bool ended = PumpUntil([&] { return window->closeMode == 1; });
  unsetenv("LUMAREST_SAMPLE_SETUP_MS");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(system_->root() + "/apps/Lumarest Studio/LumarestStudio"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_FALSE(FailureShown(*window));
}

// Root installing for a user refuses a folder another user can change; root on its own (tests, the
// demo) takes the folder as it finds it.
TEST_F(InstallFlowTest, AnElevatedRunRefusesAFolderUnderOneOthersCanWrite) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("an elevated run needs root");
  auto window = OpenQuietWindow(CDownLoadImpl::kDownloadFailed);
  const std::string shared = system_->root() + "/shared";
  std::filesystem::create_directory(shared);
  // The mode given when a folder is created is reduced by the umask; chmod sets exactly 0777.
  chmod(shared.c_str(), 0777);
  window->installFilePathEdit->SetText(platform::FromNativePath(shared));
  // pkexec sets this variable to the id of the user who asked, so with it the process looks like
  // root acting for somebody else.
  setenv("PKEXEC_UID", "65534", 1);
  // Stored first, so the variable is gone again before anything is checked.
  const bool elevatedAccepted = window->PrepareInstallDir();
  unsetenv("PKEXEC_UID");
  EXPECT_FALSE(elevatedAccepted);
  EXPECT_EQ(BoxesShown(), std::vector<int>{4});
  EXPECT_FALSE(std::filesystem::exists(shared + "/Lumarest Studio"));
  EXPECT_EQ(window->mainTabLayout->GetCurSel(), 0);

  // The same folder is accepted without the variable, which shows that the refusal came from the
  // elevated run and not from the folder alone. The list of boxes stays at one.
  EXPECT_TRUE(window->PrepareInstallDir());
  EXPECT_TRUE(std::filesystem::is_directory(shared + "/Lumarest Studio"));
  EXPECT_EQ(BoxesShown(), std::vector<int>{4});
}

// A folder the setup's command line cannot carry whole: refused before anything is made or
// fetched, with the path error box.
TEST_F(InstallFlowTest, FoldersTheSetupCannotBeGivenEndInThePathErrorBox) {
  auto window = OpenQuietWindow(CDownLoadImpl::kDownloadFailed);
  const std::string root = system_->root();
  // Each pass adds a slash and 99 letters, so the path ends between 2,000 and 2,099 characters
  // while every added name stays within the usual limit of 255.
  std::string deep = root;  // 2,000 characters in folders a file system can make
  while (deep.size() < 2000) deep += "/" + std::string(99, 'a');
  // In the first folder the quote would close the folder argument and turn the rest into a /LOG
  // option of its own; the second is just too long.
  for (const std::string& folder : {root + "/a\" /LOG=\"" + root + "/etc/profile.d/x.sh", deep}) {
    SCOPED_TRACE(folder.substr(0, 80));
    boxesShown.clear();
    window->installFilePathEdit->SetText(platform::FromNativePath(folder));
    window->closeMode = 2;
    const int started = window->StartInstall();
    EXPECT_EQ(started, -1);
    // A run wrongly started must end before the next Install.
    if (started != -1) PumpUntil([&] { return window->closeMode == 1; });
    EXPECT_EQ(BoxesShown(), std::vector<int>{4});
    EXPECT_EQ(window->mainTabLayout->GetCurSel(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  EXPECT_EQ(downloads_, 0);
  // The folder of the would-be log file must not exist either, so the embedded option had no
  // effect.
  EXPECT_FALSE(std::filesystem::exists(root + "/etc/profile.d"));
}

TEST_F(InstallFlowTest, BrowseAppendsTheFolderNameAndShowsTheSpace) {
  auto window = OpenWindow();
  auto* picker = new platform::FakeFolderPicker;
  window->folderPicker.reset(picker);
  picker->result = platform::FolderPickResult::Chosen;
  Click(*window, window->installSetting);  // the settings panel holds Browse
  struct Case {
    std::string chosen, shown;
  };
  // The name is appended to a plain folder, the root gets no double slash, and a path that already
  // has Orvane among its folders is left as it is.
  for (const Case& c : {Case{"/srv/Apps", "/srv/Apps/Orvane"}, Case{"/", "/Orvane"},
                        Case{"/srv/Orvane/Tools", "/srv/Orvane/Tools"}}) {
    picker->chosen = platform::FromUtf8(c.chosen);
    sink_.clear();
    Click(*window, window->browserBtn);
    EXPECT_EQ(window->installFilePathEdit->GetText(), c.shown);
    // Compares the whole list, so each Browse reports exactly these two events in this order.
    EXPECT_EQ(sink_.texts(), (std::vector<std::string>{"DownloaderInfo/ClickBrowse/",
                                                       "DownloaderInfo00/DownloadPath/"}));
  }
  EXPECT_GT(window->freeSpaceGB, 0.0f);
  ASSERT_EQ(picker->asked.size(), 3u);
  EXPECT_EQ(picker->asked.back().parentWindow, window->GetHWND());
  // Cancelling returns -1 and must leave the path from the last choice in place.
  picker->result = platform::FolderPickResult::Cancelled;
  EXPECT_EQ(window->ChooseInstallFolder(), -1);
  EXPECT_EQ(window->installFilePathEdit->GetText(), "/srv/Orvane/Tools");
}

// Without a desktop picker the installer's own dialog asks: a click on a listed folder opens
// it, OK takes it.
TEST_F(InstallFlowTest, BrowseFallsBackToTheOwnFolderDialog) {
  auto window = OpenWindow();
  auto* picker = new platform::FakeFolderPicker;  // answers Unavailable
  window->folderPicker.reset(picker);
  const std::string start = system_->root() + "/start";
  std::filesystem::create_directories(start + "/bravo");
  // Made after bravo, so that finding alpha first depends on sorting by name and not on the order
  // of creation.
  std::filesystem::create_directories(start + "/alpha");
  // The last part does not exist, so the dialog has to open in the folder above it for alpha to be
  // listed.
  window->installFilePathEdit->SetText(platform::FromNativePath(start + "/not-yet"));

  // ChooseInstallFolder does not return until the dialog is closed, so the clicks have to come
  // from another thread.
  std::thread user([] {
    // Waits until the control exists, is visible and has a width, because before the layout its
    // centre would not be a place to click. Then it sends a move, a press and a release at that
    // centre.
    auto clickOn = [](uikit::WindowImplBase* dialog, const std::string& name) {
      uikit::Control* control = nullptr;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        control = dialog->FindControl(name);
        if (control && control->IsVisible() && control->GetPos().width() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_NE(control, nullptr);
      const uikit::Rect pos = control->GetPos();
      uikit::InputEvent event;
      event.point = {(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
      for (auto kind : {uikit::InputKind::MouseMove, uikit::InputKind::ButtonDown,
                        uikit::InputKind::ButtonUp}) {
        event.kind = kind;
        dialog->InjectInput(event);
      }
    };
    uikit::WindowImplBase* dialog = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The dialog is opened by the call on the main thread, so it may not exist yet when this
    // thread starts looking.
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
      dialog = uikit::FindWindow(kFolderDialogClass);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(dialog, nullptr);
    clickOn(dialog, "folder_0");  // alpha, the first by name
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // OK takes the folder that is open at that moment. Without this wait it could be pressed
    // before alpha was opened, and the start folder would be chosen.
    while (dialog->FindControl("folder_edit")->GetText().find("alpha") == std::string::npos &&
           std::chrono::steady_clock::now() < opened)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clickOn(dialog, "ok");
  });
  // Runs the dialog on this thread until OK closes it. The join follows, so the clicking thread
  // has ended before the window goes.
  EXPECT_EQ(window->ChooseInstallFolder(), 0);
  user.join();
  EXPECT_EQ(picker->asked.size(), 1u);
  // The product folder is appended to a choice made in the own dialog just as it is with the
  // desktop picker.
  EXPECT_EQ(window->installFilePathEdit->GetText(), start + "/alpha/Orvane");
}

}  // namespace
