// The main window in the chosen language, and the language written for the installed product.
#include "diaglog/diagnostic_log.h"
#include "install/work_files.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/system_probes.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"
#include "ui/main_window.h"

namespace {

std::wstring Utf8(const char* text) { return platform::FromUtf8(text); }

}  // namespace

void InstallUIMainWnd::ApplyLanguage() {
  // Read once, so the whole pass uses one language even if the atomic changes meanwhile.
  const LanguageIndex index = languageIndex;
  const LanguageInfo* language = FindLanguage(index);
  GetPaintManager().SetRightToLeft(IsRightToLeft(index));
  // The skin holds each licence text in a control of its own, and the text is copied from there
  // into the visible panel. Without that control the old text and height stay and no language
  // event is sent.
  uikit::Control* licence = language ? FindControl(language->licenceControl) : nullptr;
  if (licence) {
    if (licenseText) licenseText->SetText(licence->GetText());
    UsageEvents().reportEvent("DownloaderInfo00", "LanguageSetting", language->changeEventLabel,
                              false);
    if (licenseTextLayout) licenseTextLayout->SetFixedHeight(language->licencePanelHeight);
  }

  if (const auto page = ReadLanguagePage(L"install_page", index)) {
    // Goes from last to first, so if a key occurs twice the earlier entry is applied last and
    // stays.
    for (auto it = page->rbegin(); it != page->rend(); ++it) {
      const auto& [key, text] = *it;
      {
        // The workflow thread reads these formats, so they change under the lock. It is released
        // before the control is touched.
        std::lock_guard lock(textsMutex_);
        if (key == L"install_label") installLabelFormat_ = text;
        if (key == L"space_need") spaceNeedFormat_ = text;
        if (key == L"space_free") spaceFreeFormat_ = text;
      }
      if (uikit::Control* control = FindControl(platform::ToUtf8(key))) control->SetText(text);
    }
  } else {
    LOG(INFO) << " Language file of index " << index << " has no install_page";
  }

  if (licenseLink) licenseLink->SetVisible(false);
  if (installSetting) installSetting->SetVisible(false);
  // Must follow the loop, which stores the new formats and may have put the raw format text into a
  // control.
  ShowFormattedSpace();
  // Posted, not handled here: the two links hidden above come back only when the message loop
  // reaches this message.
  PostMessage(kMsgLanguageApplied);
}

// Fills the current formats with the last known free space and the product size, so it serves both
// a language change and a new folder.
void InstallUIMainWnd::ShowFormattedSpace() {
  if (spaceFree)
    spaceFree->SetText(
        platform::FormatWithOne(spaceFreeFormat(), static_cast<double>(freeSpaceGB)));
  if (spaceNeed) spaceNeed->SetText(platform::FormatWithOne(spaceNeedFormat(), productSizeText()));
}

std::wstring InstallUIMainWnd::productSizeText() const {
  const uikit::Control* label = FindControl("ProductSize");
  return label ? label->GetTextW() : L"";
}

// Falls back from the wanted language to item 0, then to the first visible item. With 5 wanted, 0
// and 5 hidden and 2 the first visible, the choice is 2; with no visible item or no combo it is 0.
// Combo positions are language indexes, so items must keep that order. The texts change only when
// ApplyLanguage runs afterwards.
void InstallUIMainWnd::ChooseLanguage(LanguageIndex wanted) {
  int first = -1;
  bool englishVisible = false, wantedVisible = false;
  const int count = languageCombox ? languageCombox->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    const uikit::ListLabelElement* item = languageCombox->GetItemAt(i);
    if (!item || !item->IsVisible()) continue;
    if (first < 0) first = i;
    if (i == 0) englishVisible = true;
    if (i == wanted) wantedVisible = true;
  }
  LanguageIndex choice = 0;
  if (wantedVisible)
    choice = wanted;
  else if (englishVisible)
    choice = 0;
  else if (first >= 0)
    choice = first;
  languageIndex = choice;
  if (languageCombox) languageCombox->SelectItem(choice, false);
}

void InstallUIMainWnd::DetectSystemLanguage() {
  const CountryLanguage detected = CountryForLangId(platform::GetUserDefaultUILanguage());
  // Reports the detected country, even if ChooseLanguage then falls back to another language.
  UsageEvents().reportEvent("DownloaderInfo00", "Country", detected.country, false);
  ChooseLanguage(detected.index);
  ApplyLanguage();
  SetWindowHeight(false);
}

void InstallUIMainWnd::OnItemSelect(uikit::Notification& notification) {
  if (!languageCombox || notification.sender != languageCombox) return;
  const int selected = languageCombox->GetCurSel();
  // An index without a language entry is dropped before it reaches languageIndex, which the
  // workflow thread also reads.
  if (!FindLanguage(selected)) {
    LOG(INFO) << " Language combo chose unknown index " << selected << ", keeping "
              << languageIndex.load();
    return;
  }
  languageIndex = selected;
  ApplyLanguage();
}

void InstallUIMainWnd::OnHeaderClick(uikit::Notification&) {}

// The downloader id decides the place: 104 and 113 to 115 have settings of their own in the user's
// hive, while other ids use the product's uninstall entry in the machine hive.
int InstallUIMainWnd::RecordProductLanguage() {
  using namespace platform;
  if (!config) return 0;
  const LanguageIndex index = languageIndex;
  auto write = [](HKEY root, const std::wstring& keyPath, const wchar_t* valueName,
                  const std::wstring& value) {
    HKEY key = nullptr;
    // Creates the key when it is missing, so the setting can be written before the product has
    // made it.
    if (RegCreateKeyExW(root, keyPath, KEY_WRITE, &key) != kRegSuccess) return 0;
    const long result = RegSetString(key, valueName, value);
    RegCloseKey(key);
    return result == kRegSuccess ? 1 : 0;
  };
  // The product runs as the user who started the installer and reads their hive, not root's.
  auto writeUser = [&](const std::wstring& keyPath, const wchar_t* valueName,
                       const std::wstring& value) {
    return RunInInvokingUserHive(
               [&] { return write(HKEY_CURRENT_USER, keyPath, valueName, value); }) == 1
               ? 1
               : 0;
  };
  const int id = config->Downloader_id;
  if (id == 104) {
    // Only two values are written: index 2 gives Chinese, any other index English.
    return writeUser(L"Software\\Plumecrest\\Reelmorph Studio", L"kCurrentLanguage",
                     index == 2 ? L"Chinese" : L"English");
  }
  if (id == 113 || id == 114 || id == 115) {
    static constexpr const wchar_t* kLocales[] = {L"en_US", L"ja_JP", L"zh_CN", L"es_ES",
                                                  L"de_DE", L"fr_FR", L"ru_RU", L"pt_BR",
                                                  L"en_US", L"en_US", L"zh_TW"};
    // The table is indexed by language, 0 to 10: index 4 gives de_DE, while 11 or a negative index
    // falls back to en_US.
    const bool known = index >= 0 && index < static_cast<int>(std::size(kLocales));
    return writeUser(L"Software\\Lumarest\\Tressel", L"Lang", known ? kLocales[index] : L"en_US");
  }
  std::wstring entryPattern;
  HKEY probe = nullptr;
  // The key is opened only to learn which uninstall branch can be used; the 32-bit one wins when
  // both open. The second open runs only if the first failed, so there is a single handle to
  // close.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                    KEY_ALL_ACCESS, &probe) == kRegSuccess) {
    entryPattern =
        L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%s}_is1";
  } else if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                           L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           KEY_ALL_ACCESS, &probe) == kRegSuccess) {
    entryPattern = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%s}_is1";
  } else {
    return 0;
  }
  RegCloseKey(probe);
  const LanguageInfo* language = FindLanguage(index);
  // For a plain name such as Demo the key ends in {Demo}_is1, the form Inno Setup gives its
  // uninstall entries. An unknown language index is written as en.
  return write(HKEY_LOCAL_MACHINE,
               platform::FormatWithOne(entryPattern, SafePathComponent(config->Software_name)),
               L"Inno Setup: Language", Utf8(language ? language->productLanguage : "en"));
}
