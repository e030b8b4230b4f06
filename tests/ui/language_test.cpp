// Languages: every one of the 17 through the combo, the choice at start, and bad input.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "ui_test_support.h"

namespace {

using ui_test::Pump;

class LanguageTest : public ui_test::WindowTest {};

TEST_F(LanguageTest, EveryLanguageThroughTheCombo) {
  auto window = OpenWindow();
  for (LanguageIndex index = 0; index < kLanguageCount; ++index) {
    SCOPED_TRACE(index);
    const LanguageInfo* language = FindLanguage(index);
    ASSERT_NE(language, nullptr);
    sink_.clear();
    window->languageCombox->SelectItem((index + 1) % kLanguageCount);  // away first
    window->languageCombox->SelectItem(index);
    EXPECT_EQ(window->languageIndex, index);
    for (const char* key : {"install_btn", "install_setting", "select_language_text", "browser_btn",
                            "install_path_text", "anima_text_1", "start_app"}) {
      const std::wstring text = GetLanguageText(L"install_page", platform::FromUtf8(key), index);
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_EQ(window->FindControl(key)->GetTextW(), text) << key;
    }
    EXPECT_EQ(window->installLabelFormat(),
              GetLanguageText(L"install_page", L"install_label", index));
    // The licence of the language, its panel height and the event.
    EXPECT_EQ(window->licenseText->GetText(),
              window->FindControl(language->licenceControl)->GetText());
    EXPECT_EQ(window->licenseTextLayout->GetFixedHeight(), language->licencePanelHeight);
    EXPECT_TRUE(
        sink_.has(std::string("DownloaderInfo00/LanguageSetting/") + language->changeEventLabel));
    // The two toggles are hidden while texts change and come back with 1025.
    EXPECT_FALSE(window->installSetting->IsVisible());
    EXPECT_FALSE(window->licenseLink->IsVisible());
    Pump();
    EXPECT_TRUE(window->installSetting->IsVisible());
    EXPECT_TRUE(window->licenseLink->IsVisible());
    // The free space shows its format filled in, not the raw conversion.
    EXPECT_EQ(window->spaceFree->GetText().find('%'), std::string::npos);
  }
  EXPECT_EQ(GetLanguageFont(1), "Meiryo UI");
  EXPECT_EQ(GetLanguageFont(11), "batang");
  EXPECT_EQ(GetLanguageFont(5), "Times New Roman");
  EXPECT_EQ(GetLanguageFont(40), "Microsoft YaHei");
  EXPECT_EQ(LanguageEventName(8), "Arabic");
  EXPECT_EQ(LanguageEventName(17), "English");
}

TEST_F(LanguageTest, ChoiceFromTheUserLanguage) {
  struct Case {
    const char* locale;
    const char* country;
    LanguageIndex index;
  };
  for (const Case& c :
       {Case{"ja_JP.UTF-8", "Japan", 1}, Case{"zh_TW", "Taiwan", 10}, Case{"ar_SA", "Arab", 8},
        Case{"es_AR", "Argentina", 3}, Case{"ro_RO", "Unknown--1048", 0}}) {
    SCOPED_TRACE(c.locale);
    setenv("LANGUAGE", c.locale, 1);
    sink_.clear();
    auto window = OpenWindow();
    EXPECT_EQ(window->languageIndex, c.index);
    EXPECT_EQ(window->languageCombox->GetCurSel(), c.index);
    EXPECT_TRUE(sink_.has(std::string("DownloaderInfo00/Country/") + c.country));
    EXPECT_EQ(window->installBtn->GetTextW(),
              GetLanguageText(L"install_page", L"install_btn", c.index));
  }
}

TEST_F(LanguageTest, ChooseLanguageTakesOnlyOfferedItems) {
  auto window = OpenWindow();
  auto* combo = window->languageCombox;
  for (int i = 0; i < combo->GetCount(); ++i) combo->GetItemAt(i)->SetVisible(i == 2 || i == 5);
  window->ChooseLanguage(5);
  EXPECT_EQ(window->languageIndex, 5);
  window->ChooseLanguage(1);  // hidden, and English is hidden too: the first offered
  EXPECT_EQ(window->languageIndex, 2);
  combo->GetItemAt(0)->SetVisible(true);
  window->ChooseLanguage(1);
  EXPECT_EQ(window->languageIndex, 0);
  for (int i = 0; i < combo->GetCount(); ++i) combo->GetItemAt(i)->SetVisible(false);
  window->ChooseLanguage(7);
  EXPECT_EQ(window->languageIndex, 0);
}

TEST_F(LanguageTest, MissingTextsAndControlsGiveEmptyTextsNotCrashes) {
  EXPECT_EQ(GetLanguageText(L"install_page", L"no_such_key", 0), L"");
  EXPECT_EQ(GetLanguageText(L"no_such_page", L"install_btn", 0), L"");
  EXPECT_EQ(GetLanguageText(L"install_page", L"install_btn", 17), L"");
  EXPECT_EQ(GetLanguageText(L"install_page", L"install_btn", -1), L"");
  EXPECT_FALSE(ReadLanguagePage(L"install_page", 99).has_value());
  auto window = OpenWindow();
  // A window whose skin lacks a licence control keeps the panel's text and height.
  const std::string before = window->licenseText->GetText();
  window->languageIndex = 40;
  sink_.clear();
  window->ApplyLanguage();
  EXPECT_EQ(window->licenseText->GetText(), before);
  EXPECT_FALSE(sink_.has("DownloaderInfo00/LanguageSetting/"));
  // A format text with a stray conversion is shown as it is.
  window->showInstallProgress(10);
  EXPECT_TRUE(window->installProgress->GetValue() == 10);
}

TEST_F(LanguageTest, ProductLanguageGoesWhereTheProductReadsIt) {
  auto window = OpenWindow();
  window->config->Downloader_id = 104;
  std::wstring value;
  platform::HKEY key = nullptr;
  // That product knows two languages: index 2 is Chinese, every other index English.
  for (const auto& [index, language] :
       {std::pair<LanguageIndex, const wchar_t*>{2, L"Chinese"}, {1, L"English"}}) {
    window->languageIndex = index;
    ASSERT_EQ(window->RecordProductLanguage(), 1);
    ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER,
                                      L"Software\\Plumecrest\\Reelmorph Studio", platform::KEY_READ,
                                      &key),
              0);
    platform::RegGetString(key, L"kCurrentLanguage", &value);
    platform::RegCloseKey(key);
    EXPECT_EQ(value, language) << index;
  }
  // Other products: their uninstall entry, only when the uninstall key exists.
  window->config->Downloader_id = 188;
  EXPECT_EQ(window->RecordProductLanguage(), 0);
  ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE,
                                      L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                      platform::KEY_ALL_ACCESS, &key),
            0);
  platform::RegCloseKey(key);
  window->config->Software_name = L"..\\Evil";
  EXPECT_EQ(window->RecordProductLanguage(), 1);
  ASSERT_EQ(platform::RegOpenKeyExW(
                platform::HKEY_LOCAL_MACHINE,
                L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{.._Evil}_is1",
                platform::KEY_READ, &key),
            0);
  platform::RegGetString(key, L"Inno Setup: Language", &value);
  platform::RegCloseKey(key);
  EXPECT_EQ(value, L"ja");
}

// Root installing for a user records the language where the product, run as that user, reads
// it: in their own hive, written with their rights, so that a link of theirs leads nowhere they
// could not write themselves (here: root's data folder).
TEST_F(LanguageTest, ElevatedRunRecordsTheLanguageInTheInvokingUsersHive) {
  namespace fs = std::filesystem;
  constexpr uid_t kUser = 65534;
  const passwd* account = getpwuid(kUser);
  if (geteuid() != 0 || !account) TEST_NOT_PERMITTED_HERE("acting for user 65534 needs root");
  auto window = OpenWindow();
  window->config->Downloader_id = 104;
  window->languageIndex = 2;
  // The user's home inside the redirected system, reachable for them.
  chmod(system_->root().c_str(), 0755);
  const fs::path home = system_->root() + account->pw_dir;
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  const fs::path rootsData = platform::MachineDataFolder();
  fs::create_directories(rootsData);
  fs::create_directory(home / ".config");
  fs::create_directory_symlink(rootsData, home / ".config" / "lumarest");
  lchown((home / ".config").c_str(), kUser, kUser);
  lchown((home / ".config" / "lumarest").c_str(), kUser, kUser);

  setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  EXPECT_EQ(window->RecordProductLanguage(), 0);
  EXPECT_FALSE(fs::exists(rootsData / "registry" / "user.hive"));

  fs::remove(home / ".config" / "lumarest");
  EXPECT_EQ(window->RecordProductLanguage(), 1);
  std::wstring value;
  EXPECT_EQ(platform::RunInInvokingUserHive([&] {
              platform::HKEY key = nullptr;
              const long opened = platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER,
                                                          L"Software\\Plumecrest\\Reelmorph Studio",
                                                          platform::KEY_READ, &key);
              if (opened != 0) return opened;
              platform::RegGetString(key, L"kCurrentLanguage", &value);
              return platform::RegCloseKey(key);
            }),
            0);
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(value, L"Chinese");
  const fs::path hive = home / ".config/lumarest/registry/user.hive";
  struct stat info {};
  ASSERT_EQ(stat(hive.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUser);
  ASSERT_EQ(stat(hive.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUser);
  // Root's own hive got nothing.
  platform::HKEY key = nullptr;
  EXPECT_NE(
      platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER,
                              L"Software\\Plumecrest\\Reelmorph Studio", platform::KEY_READ, &key),
      0);
}

}  // namespace
