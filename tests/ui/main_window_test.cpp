// The main window offscreen: initialisation against the stand-in services, the height states,
// clicks, links, the toggles, the custom messages, closing and minimising.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "diaglog/diagnostic_log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "sysinfo/probes.h"
#include "ui/message_box.h"
#include "ui_test_support.h"
#include "uikit/control.h"

namespace {

using ui_test::Click;
using ui_test::Pump;
using ui_test::PumpUntil;

// Each test opens a window with OpenWindow(), drives it by clicks, notifications or posted
// messages, lets Pump() deliver them, and then checks the window's members and the events
// collected in sink_. The sink keeps adding up, so tests clear it just before the action they
// measure. Pump() and Click() return false once a quit message has come, which is how closing is
// told from staying open. The message box observer is static and outlives a window, so a test that
// sets one puts nullptr back at its end.
class MainWindowTest : public ui_test::WindowTest {};

// Code 1 is what the yes button gives. Closing from the observer lets the modal call return
// without a real click.
void ConfirmBox(MessageBoxWnd& box) { box.Close(1); }
// Code 2 is what the no button and the close button give.
void DeclineBox(MessageBoxWnd& box) { box.Close(2); }

// Install and Try again stop at their first check, the product running (this test program plays
// it), so these tests see the clicks' own work and no installation starts.
void KeepInstallsFromStarting(InstallUIMainWnd& window) {
  // /proc/self/exe links to the running binary, so its file name is sure to be found among the
  // running processes.
  window.config->Process_name =
      platform::FromNativePath(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  // The check raises a box, which ConfirmBox answers. The observer stays set after this helper
  // returns, so the caller has to clear it.
  MessageBoxWnd::SetOpenObserver(ConfirmBox);
}

// Lines of the file that contain one of the texts, in file order.
std::vector<std::string> LinesWith(const std::string& path, const std::vector<std::string>& texts) {
  // Collects the matched texts rather than the whole lines, so that time stamps and other varying
  // parts drop out of the comparison. A line holding two of the texts adds both, and a file that
  // can't be opened gives an empty list.
  std::vector<std::string> found;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& text : texts)
      if (line.find(text) != std::string::npos) found.push_back(text);
  }
  return found;
}

TEST_F(MainWindowTest, InitWindowLoadsFromTheServiceLogsAndReportsInOrder) {
  // Drops earlier requests, so that the /QueryDownloader request found below must come from this
  // window.
  standIn().clearRequests();
  auto window = OpenWindow();
  ASSERT_TRUE(window->config);
  EXPECT_EQ(window->config->loadState, CConfigure::kLoaded);
  EXPECT_EQ(window->config->Software_version, L"2.4.1.0");  // the service's, not the embedded
  EXPECT_FALSE(standIn().requests("/QueryDownloader").empty());
  EXPECT_EQ(window->downloaderId, 188);
  EXPECT_EQ(window->launchSplashSeconds, 3);
  EXPECT_EQ(window->animationFrameCount, 3);
  EXPECT_EQ(window->frameDots.size(), 3u);
  EXPECT_EQ(window->closeMode, 2);
  EXPECT_EQ(window->animationPeriodMs, 7000);
  EXPECT_EQ(window->productFolderName, L"Lumarest Studio");
  const std::wstring programs = platform::FromNativePath(system_->root() + "/opt/Orvane");
  EXPECT_EQ(window->defaultInstallRoot, programs);
  EXPECT_EQ(window->installFilePathEdit->GetTextW(), programs);
  EXPECT_EQ(window->GetWindowRect().width(), 650);
  EXPECT_EQ(window->GetWindowRect().height(), 360);
  for (auto* hidden : {window->textFailRetry, window->textFailAdvice, window->imgWarning})
    EXPECT_FALSE(hidden->IsVisible());

  const std::string log = platform::ToNativePath(platform::GetTempFolder()) +
                          "LumarestStudio_x64/LumarestStudio_x642.4.1.0.exe.log";
  EXPECT_EQ(platform::ToNativePath(window->logFilePath), log);
  // The lines are read back from disk, so buffered records have to be written out first.
  el::Loggers::flushAll();
  const std::vector<std::string> lines =
      LinesWith(log, {" Downloader version: 1.0.0.1", " Screen: ",
                      " Request For Product Config -- [Downloader Id]: 188 [Site Id]: 127 "
                      "[Language Id]: 1033"});
  // Equality with the whole list checks the order and also that each text was logged exactly once.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " Downloader version: 1.0.0.1", " Screen: ",
                       " Request For Product Config -- [Downloader Id]: 188 [Site Id]: 127 "
                       "[Language Id]: 1033"}));

  auto texts = sink_.texts();
  const std::vector<std::string> expected = {
      "CrashRate/Start/", "PC/SysLanguage/English_United States", "Download/1.Launch/",
      "DownloaderInfo00/Country/America",
      "DownloaderInfo00/LanguageSetting/ChangeLanguageToEnglish"};
  // Keeps only the expected events, with their order and any repeats. An additional event of
  // another kind passes, while a swapped or doubled one fails.
  std::vector<std::string> seen;
  for (const std::string& text : texts) {
    if (std::find(expected.begin(), expected.end(), text) != expected.end()) seen.push_back(text);
  }
  EXPECT_EQ(seen, expected);
  // Guards the fixed positions 1 and 3 read below.
  ASSERT_GE(texts.size(), 4u);
  // The system's width: this 64-bit build runs on a 64-bit kernel.
  static_assert(sizeof(void*) == 8);
  EXPECT_EQ(texts[1], "PC/SysOS/" + sysinfo::GetOsName() + " 64bit");
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // resolution itself open.
  EXPECT_EQ(texts[3].rfind("PC/SysScreenResolution/", 0), 0u) << texts[3];

  // The machine profile goes out once per machine.
  sink_.clear();
  // The second window starts in the same redirected system, where the first has already reported
  // the profile. The launch event still goes out, as it belongs to each start.
  auto second = OpenWindow();
  for (const std::string& text : sink_.texts()) EXPECT_NE(text.rfind("PC/", 0), 0u) << text;
  EXPECT_TRUE(sink_.has("Download/1.Launch/"));
}

// In a shared temporary folder another user made the work folder first, with a link at the log's
// name: the log is not written through it.
TEST_F(MainWindowTest, TheLogNeverGoesThroughAnotherUsersLink) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("another user's folder is made by root");
  const std::string shared = system_->root() + "/shared", victim = system_->root() + "/victim";
  const std::string theirs = shared + "/LumarestStudio_x64";
  std::filesystem::create_directories(theirs);
  // Writable by everyone with the sticky bit, the usual mode of a shared temporary folder.
  chmod(shared.c_str(), 01777);
  test_support::WriteFile(victim, "precious\n");
  // The same log name as in the start test above, so the link sits exactly where the window would
  // open its log.
  const std::string link = theirs + "/LumarestStudio_x642.4.1.0.exe.log";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give away the victim
  // file.
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  setenv("TMPDIR", shared.c_str(), 1);  // a plain root run takes it; the redirection restores it
  auto window = OpenWindow();
  // Writes a record after the start as well, and flushes it, so that a log opened through the link
  // would show up in the victim file.
  LOG(INFO) << " one more record";
  el::Loggers::flushAll();
  EXPECT_EQ(test_support::ReadFile(victim), "precious\n");
  // The link is still a link, so the log did not take its place either.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(MainWindowTest, EmbeddedConfigurationWhenTheServiceFails) {
  standIn().clearRequests();
  standIn().setBehaviour("/QueryDownloader", "fail");
  auto window = OpenWindow();
  // Back to normal before the checks, so a failed check can't leave the service failing.
  standIn().setBehaviour("/QueryDownloader", "normal");
  EXPECT_EQ(window->config->loadState, CConfigure::kLoaded);
  EXPECT_EQ(window->config->Software_version, L"1.0.0.0");
  EXPECT_EQ(window->config->loadSource, LoadSource::File);
  // At least three requests: the load tries again before it falls back to the embedded file.
  EXPECT_GE(standIn().requests("/QueryDownloader").size(), 3u);
}

TEST_F(MainWindowTest, HeightStatesKeepCornerAndWidth) {
  auto window = OpenWindow();
  window->MoveWindow(40, 30);
  window->SetWindowHeight(true);
  // The rectangle holds left, top, right and bottom: 40 + 650 = 690 and 30 + 560 = 590. Closed,
  // the bottom is 30 + 360 = 390.
  EXPECT_EQ(window->GetWindowRect(), (uikit::Rect{40, 30, 690, 590}));
  window->SetWindowHeight(false);
  EXPECT_EQ(window->GetWindowRect(), (uikit::Rect{40, 30, 690, 390}));
}

TEST_F(MainWindowTest, SettingsToggleAndPanelLinks) {
  auto window = OpenWindow();
  auto height = [&] { return window->GetWindowRect().height(); };
  // Builds the link notification by hand and sends it through the paint manager, then pumps so
  // that posted work is done before the checks.
  auto link = [&](uikit::Control* sender) {
    uikit::Notification n;
    n.type = "link";
    n.sender = sender;
    window->GetPaintManager().SendNotify(n);
    Pump();
  };
  // The settings button and the licence link share one panel: page 1 of setLayout is the settings,
  // page 0 the licence. Each has its own open flag, and the panel shrinks only when that flag is
  // set and its own page shows.
  Click(*window, window->installSetting);
  EXPECT_EQ(height(), 560);
  EXPECT_EQ(window->setLayout->GetCurSel(), 1);
  EXPECT_TRUE(sink_.has("DownloaderInfo00/DownloadSetting/"));
  // The licence link switches the open panel to the licence without changing the height.
  link(window->licenseLink);
  EXPECT_EQ(height(), 560);
  EXPECT_EQ(window->setLayout->GetCurSel(), 0);
  // Its own flag is set and its page shows: it shrinks.
  link(window->licenseLink);
  EXPECT_EQ(height(), 360);
  // The settings click toggle still believes its panel open; page 0 shows, so it expands again.
  sink_.clear();
  Click(*window, window->installSetting);
  EXPECT_EQ(height(), 560);
  EXPECT_EQ(window->setLayout->GetCurSel(), 1);
  EXPECT_TRUE(sink_.has("DownloaderInfo00/DownloadSetting/"));
  // Now the flag is set and page 1 shows, so this click closes the panel and clears the flag.
  Click(*window, window->installSetting);
  EXPECT_EQ(height(), 360);
  EXPECT_FALSE(window->settingsOpen);
}

TEST_F(MainWindowTest, AgreementEnablesInstall) {
  auto window = OpenWindow();
  // The clicks toggle, so the rest of the test holds only if the box starts checked.
  ASSERT_TRUE(window->licenseCheckbox->GetCheck());
  Click(*window, window->licenseCheckbox);
  EXPECT_FALSE(window->licenseCheckbox->GetCheck());
  EXPECT_FALSE(window->installBtn->IsEnabled());
  EXPECT_TRUE(sink_.has("DownloaderInfo00/DisagreeTermsService/"));
  Click(*window, window->licenseCheckbox);
  EXPECT_TRUE(window->installBtn->IsEnabled());
  EXPECT_TRUE(sink_.has("DownloaderInfo/AgreeProxy/"));
}

TEST_F(MainWindowTest, InstallReportsChoicesInOrder) {
  auto window = OpenWindow();
  KeepInstallsFromStarting(*window);
  sink_.clear();
  Click(*window, window->installBtn);
  // With the default folder no Other/SetPath event is sent, so the exact list also proves its
  // absence.
  EXPECT_EQ(sink_.texts(), (std::vector<std::string>{
                               "DownloaderInfo00/ClickInstall001/", "Download/2.DownStart/",
                               "Other/ImprovementPlan/Enable", "Other/SetLanguage/English"}));
  // Another folder and the improvement plan declined.
  window->installFilePathEdit->SetText("/srv/apps");
  // Set directly rather than by a click; the choice is read when Install is clicked.
  window->agreeImprovementCheckbox->SetCheck(false);
  sink_.clear();
  Click(*window, window->installBtn);
  EXPECT_TRUE(sink_.has("Other/ImprovementPlan/Disabled"));
  EXPECT_TRUE(sink_.has("Other/SetPath/"));
  MessageBoxWnd::SetOpenObserver(nullptr);
}

TEST_F(MainWindowTest, TryAgainOnTheFailurePage) {
  auto window = OpenWindow();
  KeepInstallsFromStarting(*window);
  // Puts the window on the failure page by hand, as no installation runs in this test.
  window->pageLayout->SelectItem(1);
  for (auto* failure : {window->textFailRetry, window->textFailAdvice, window->imgWarning})
    failure->SetVisible(true);
  // Any value above 0 would do; it makes the reset by the click visible.
  window->installProgress->SetValue(55);
  Pump();
  sink_.clear();
  Click(*window, window->startApp);
  // The first click reports First and leaves retried set; the second then reports Retry.
  EXPECT_TRUE(sink_.has("Download/8-1.ClickTryAgain/First"));
  EXPECT_TRUE(window->retried);
  EXPECT_EQ(window->installProgress->GetValue(), 0);
  Click(*window, window->startApp);
  EXPECT_TRUE(sink_.has("Download/8-1.ClickTryAgain/Retry"));
  MessageBoxWnd::SetOpenObserver(nullptr);
}

TEST_F(MainWindowTest, AdviceLinkReportsAndNeedsAnAddress) {
  auto window = OpenWindow();
  // With no address to open, the click still has to be reported.
  window->config->urlList.clear();
  uikit::Notification n;
  n.type = "link";
  n.sender = window->textFailAdvice;
  window->GetPaintManager().SendNotify(n);
  Pump();
  EXPECT_TRUE(sink_.has("Download/8-2.ClickInstallLink/First"));
}

TEST_F(MainWindowTest, MinimiseButtons) {
  auto window = OpenWindow();
  sink_.clear();
  Click(*window, window->minbtn);
  EXPECT_TRUE(window->IsMinimized());
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"DownloaderInfo/ClickHide/"});
  // Without restoring, the second IsMinimized() check would pass even if its button did nothing.
  window->Restore();
  // The second button is on the other tab page, which has to be shown and laid out before it can
  // be clicked. This button sends no event.
  window->mainTabLayout->SelectItem(1);
  Pump();
  sink_.clear();
  Click(*window, "install_minbtn");
  EXPECT_TRUE(window->IsMinimized());
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(MainWindowTest, EscapeAndEnterCloseNothing) {
  auto window = OpenWindow();
  ui_test::PressKey(*window, uikit::keys::kEscape);
  ui_test::PressKey(*window, uikit::keys::kReturn);
  EXPECT_TRUE(uikit::IsWindow(window->GetHWND()));
  EXPECT_TRUE(Pump());  // no quit message
}

TEST_F(MainWindowTest, SystemCloseQuitsAtOnceWithTheCloseEvent) {
  auto window = OpenWindow();
  sink_.clear();
  window->PostMessage(uikit::WM_SYSCOMMAND, uikit::SC_CLOSE);
  // Pump() returns false, so the window quit without asking, although closeMode is still 2 and the
  // close button would raise a box.
  EXPECT_FALSE(Pump());  // the quit message
  ASSERT_EQ(sink_.events().size(), 1u);
  EXPECT_EQ(sink_.events()[0].text(), "CrashRate/Close/");
  EXPECT_TRUE(sink_.events()[0].sendNow);
}

TEST_F(MainWindowTest, CustomMessages) {
  auto window = OpenWindow();
  // 1026: shown again at 650 x 360, centred.
  window->SetWindowHeight(true);
  // Starts from the expanded height and hidden, so message 1026 has to undo both.
  window->ShowWindow(false);
  window->PostMessage(kMsgRunEnded);
  Pump();
  EXPECT_TRUE(window->IsShown());
  // Centred means left (1024 - 650) / 2 = 187 and top (768 - 360) / 2 = 204, hence right 837 and
  // bottom 564.
  EXPECT_EQ(window->GetWindowRect(), (uikit::Rect{187, 204, 837, 564}));  // on 1024 x 768
  // 1028: the download and its task file go; other files stay.
  std::wstring workDir;
  ASSERT_TRUE(window->PrepareWorkDir(&workDir));
  const std::string download = platform::ToNativePath(workDir) + "LumarestStudio_x642.4.1.0.exe";
  // The .db file shares the download's name but is not part of what is cleared, so it shows that
  // the deletion goes by exact names and not by a prefix.
  for (const std::string& file : {download, download + ".xml", download + ".db"})
    test_support::WriteFile(file, "x");
  window->PostMessage(kMsgClearAppData);
  Pump();
  EXPECT_FALSE(platform::FileExists(platform::FromNativePath(download)));
  EXPECT_FALSE(platform::FileExists(platform::FromNativePath(download + ".xml")));
  EXPECT_TRUE(platform::FileExists(platform::FromNativePath(download + ".db")));
  // 1027: reported now, then quit.
  sink_.clear();
  window->PostMessage(kMsgQuit);
  EXPECT_FALSE(Pump());
  ASSERT_EQ(sink_.events().size(), 1u);
  EXPECT_TRUE(sink_.events()[0].sendNow);
}

TEST_F(MainWindowTest, CloseButtonAsksUntilTheInstallationEnded) {
  auto window = OpenWindow();
  MessageBoxWnd::SetOpenObserver(DeclineBox);
  sink_.clear();
  EXPECT_TRUE(Click(*window, window->closebtn));  // declined: no quit
  EXPECT_EQ(sink_.texts(), std::vector<std::string>{"DownloaderInfo/CloseDownloadWindow/"});
  // In this mode the button quits without asking. DeclineBox is still set, so a box raised here
  // would be declined and the window would not quit.
  window->closeMode = 1;
  sink_.clear();
  EXPECT_FALSE(Click(*window, window->closebtn));  // quits
  MessageBoxWnd::SetOpenObserver(nullptr);
  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text(), "CrashRate/Close/");
  EXPECT_TRUE(events[0].sendNow);
  EXPECT_EQ(events[1].text(), "DownloaderInfo/CloseInstallCompleteWindow/");
}

TEST_F(MainWindowTest, StartWithoutSplashTellsToUseTheShortcutWhenTheProductIsMissing) {
  auto window = OpenWindow();
  window->launchSplashSeconds = 0;
  // The same button as on the failure page, but the failure controls stay hidden here and the
  // click launches the product.
  window->pageLayout->SelectItem(1);
  Pump();
  MessageBoxWnd::SetOpenObserver(ConfirmBox);
  sink_.clear();
  EXPECT_FALSE(Click(*window, window->startApp));  // quits
  MessageBoxWnd::SetOpenObserver(nullptr);
  const auto events = sink_.events();
  std::vector<std::string> texts;
  // Adds the sendNow flag to the text, so that one comparison checks order, text and urgency
  // together.
  for (const auto& e : events) texts.push_back(e.text() + (e.sendNow ? " now" : ""));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"DownloaderInfo00/Start001/", "Download/7.ProgramLaunch/ now",
                                      "Download/9.StartWindow/0 now", "Other/StartWindowError/2",
                                      "CrashRate/Close/ now"}));
}

TEST_F(MainWindowTest, ProductFoundInTheFolderOrASubfolder) {
  auto window = OpenWindow();
  const std::string folder = system_->root() + "/apps";
  window->installFilePathEdit->SetText(folder);
  // The typed folder is only the parent; the product's own folder name is appended to it.
  EXPECT_EQ(window->GetInstallDir(), platform::FromNativePath(folder + "/Lumarest Studio"));
  EXPECT_EQ(window->GetProductExePath(), L"");
  platform::CreateDirectories(platform::FromNativePath(folder + "/Lumarest Studio/bin"));
  test_support::WriteFile(folder + "/Lumarest Studio/bin/LumarestStudio", "#!/bin/sh\n");
  EXPECT_EQ(window->GetProductExePath(),
            platform::FromNativePath(folder + "/Lumarest Studio/bin/LumarestStudio"));
  // Both files exist now, and the one directly in the install folder wins over the one in bin.
  test_support::WriteFile(folder + "/Lumarest Studio/LumarestStudio", "#!/bin/sh\n");
  EXPECT_EQ(window->GetProductExePath(),
            platform::FromNativePath(folder + "/Lumarest Studio/LumarestStudio"));
}

TEST_F(MainWindowTest, ProgressFromTheWorkflowUsesTheLanguageFormat) {
  auto window = OpenWindow();
  // The bar cuts the fraction off and shows 42, while the label rounds to 43%.
  window->showInstallProgress(42.6f);
  EXPECT_EQ(window->installProgress->GetValue(), 42);
  EXPECT_NE(window->installLabel->GetText().find("43%"), std::string::npos)
      << window->installLabel->GetText();
  EXPECT_EQ(window->downloaderType(), 3);
}

}  // namespace

namespace {

// The main window built from a copy of the skin with controls renamed away and a frame picture
// that is not PNG: every action still works as far as it can, nothing crashes.
class BrokenSkinWindow : public InstallUIMainWnd {
 public:
  explicit BrokenSkinWindow(std::string folder) : folder_(std::move(folder)) {}

 protected:
  // Reads the skin from files on disk, so that the altered copy is the one loaded.
  uikit::ResourceType GetResourceType() const override { return uikit::ResourceType::Folder; }
  std::string GetSkinFolder() override { return folder_; }

 private:
  std::string folder_;
};

void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = test_support::ReadFile(path);
  const auto at = text.find(from);
  // The assertion leaves only this helper and marks the test failed. It catches a skin in which
  // the control no longer has the expected name.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  test_support::WriteFile(path, text);
}

TEST_F(MainWindowTest, ASkinWithoutControlsKeepsWorking) {
  // Declared before the window, so the folder is removed only after the window is destroyed.
  test_support::TempDir skin;
  std::filesystem::copy(INSTALLER_SKIN_STAGE, skin.path(),
                        std::filesystem::copy_options::recursive);
  const std::pair<const char*, const char*> removed[] = {
      {"InstallCustom.xml", "install_btn"},         {"InstallCustom.xml", "install_setting"},
      {"InstallSetting.xml", "language_combox"},    {"InstallSetting.xml", "license_text_layout"},
      {"InstallRunning.xml", "image_play_option2"}, {"InstallFinished.xml", "text_fail_advice"}};
  for (const auto& [file, name] : removed) {
    // The closing quote belongs to the search, so a longer name with the same beginning is not
    // hit: name="install_btn" becomes name="install_btn_gone".
    Replace(skin.file(file), std::string("name=\"") + name + "\"",
            std::string("name=\"") + name + "_gone\"");
  }
  test_support::WriteFile(skin.file("skin/anima/2.png"), "not a picture");

  BrokenSkinWindow window(skin.path());
  ASSERT_TRUE(window.Create(0, "Lumarest Studio"));
  window.ShowWindow();
  Pump();
  // The full skin gives three frames and three dots; the second frame's broken picture and renamed
  // dot leave one of each.
  EXPECT_EQ(window.animationFrameCount, 1);
  EXPECT_EQ(window.frameDots.size(), 1u);
  // Members for controls that aren't in the skin are null, and the calls below have to cope with
  // that.
  EXPECT_EQ(window.installBtn, nullptr);
  EXPECT_EQ(window.languageCombox, nullptr);
  window.ChooseLanguage(8);
  EXPECT_EQ(window.languageIndex, 0);
  // Set directly, since without the combo ChooseLanguage() stays at 0. ApplyLanguage() then runs
  // for another language with several of its controls gone.
  window.languageIndex = 8;
  window.ApplyLanguage();
  Pump();
  Click(window, window.licenseCheckbox);
  window.mainTabLayout->SelectItem(1);
  window.Capture();
  window.StartAnimation();
  window.SendMessage(uikit::WM_TIMER, kAnimationTimer);  // one frame: nothing slides
  EXPECT_FALSE(window.animation->IsSliding());
  Pump();
  // Pumping after the close handles what is still queued before the window goes out of scope.
  window.Close();
  Pump();
}

}  // namespace
