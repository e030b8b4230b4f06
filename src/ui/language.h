// The installer's 17 interface languages: the per-language table, the language files of the skin
// ("language/language_<name>.xml", pages "install_page" and "message_page") and the choice of a
// language from the user's interface language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "privileged/setup_run.h"  // kLanguageCount

// Position of a language in the language combo, 0 (English) to 16.
using LanguageIndex = std::int32_t;

struct LanguageInfo {
  const char* fileName;          // in the skin's "language" folder
  const char* licenceControl;    // RichEdit of License.xml holding the agreement
  const char* productPageKey;    // configuration label with the product's web page
  const char* changeEventLabel;  // label of the "LanguageSetting" event
  const char* eventName;         // label of the "SetLanguage" event
  int licencePanelHeight;        // fixed height of license_text_layout
  const char* productLanguage;   // RecordProductLanguage's value
  bool rightToLeft = false;      // written right to left: the windows mirror their layouts
};

// Null outside 0..16.
const LanguageInfo* FindLanguage(LanguageIndex index);
// "English" for any index outside the table.
std::string LanguageEventName(LanguageIndex index);
// Whether the language is written right to left (false outside the table).
bool IsRightToLeft(LanguageIndex index);

// The Label entries (key, text) of one page of a language file, in document order. nullopt when
// the file is missing or unreadable (*fileRead false), or has no such page (*fileRead true).
// Parses the file anew on each call and keeps nothing, so any thread may call it.
std::optional<std::vector<std::pair<std::wstring, std::wstring>>> ReadLanguagePage(
    const std::wstring& page, LanguageIndex index, bool* fileRead = nullptr);
// The text of key in page of the language's file; empty when the file, page or key is missing.
std::wstring GetLanguageText(const std::wstring& page, const std::wstring& key,
                             LanguageIndex index);

// Font family for the animation captions.
std::string GetLanguageFont(LanguageIndex index);

// The country text of the "Country" event and the wanted language for a user interface LANGID;
// "Unknown--<LANGID>" and English for one the table does not have.
struct CountryLanguage {
  std::string country;
  LanguageIndex index = 0;
};
CountryLanguage CountryForLangId(std::uint16_t langId);
