/*
 * Answers questions about the interface languages from two constant tables and from the language
 * files in the skin. A LANGID is mapped to a language index, and that index selects the row naming
 * the file to read. ReadLanguagePage opens the skin, parses that file and copies out one page;
 * GetLanguageText searches the copy for a single key. Nothing is cached between calls, so code
 * that needs many texts of a page does better to read the page once.
 */
#include "ui/language.h"

#include <tinyxml2.h>

#include <cstring>

#include "platform/text.h"
#include "uikit/resources.h"

namespace {

// The position of a row is its LanguageIndex, so rows must not be reordered: kCountries and
// GetLanguageFont refer to them by number. The strings name files, controls and labels elsewhere
// and do not follow one pattern (language_nederland.xml, but license_nederlands), so they cannot
// be derived from each other. Only Arabic sets rightToLeft; the other rows take the default false.
constexpr LanguageInfo kLanguages[kLanguageCount] = {
    {"language_english.xml", "license_english", "product_url_english", "ChangeLanguageToEnglish",
     "English", 1370, "en"},
    {"language_japanese.xml", "license_japanese", "product_url_japanese",
     "ChangeLanguageToJapanese", "Japanese", 1320, "ja"},
    {"language_chinese.xml", "license_chinese", "product_url_chinesesimp",
     "ChangeLanguageToChinese", "Chinese", 1095, "zhcn"},
    {"language_spanish.xml", "license_spanish", "product_url_spanish", "ChangeLanguageToSpanish",
     "Spanish", 1440, "es"},
    {"language_german.xml", "license_german", "product_url_german", "ChangeLanguageToGerman",
     "German", 1485, "de"},
    {"language_french.xml", "license_french", "product_url_french", "ChangeLanguageToFrench",
     "French", 1410, "fr"},
    {"language_russian.xml", "license_russian", "product_url_russian", "ChangeLanguageToRussian",
     "Russian", 1445, "ru"},
    {"language_portuguese.xml", "license_portuguese", "product_url_portuguese",
     "ChangeLanguageToPortuguese", "Portuguese", 1295, "pt"},
    {"language_arabic.xml", "license_arabic", "product_url_arabic", "ChangeLanguageToArabic",
     "Arabic", 1195, "ar", true},
    {"language_italiano.xml", "license_italiano", "product_url_italiano",
     "ChangeLanguageToItaliano", "Italiano", 1345, "it"},
    {"language_chinesetrad.xml", "license_chinesetrad", "product_url_chinesetrad",
     "ChangeLanguageToChineseTrad", "ChineseTrad", 1095, "zhtw"},
    {"language_korean.xml", "license_korean", "product_url_korean", "ChangeLanguageToKorean",
     "Korean", 1175, "ko"},
    {"language_nederland.xml", "license_nederlands", "product_url_nederlands",
     "ChangeLanguageToNederlands", "Nederlands", 1485, "nl"},
    {"language_indonesian.xml", "license_indonesian", "product_url_indonesian",
     "ChangeLanguageToIndonesian", "Indonesian", 1370, "id"},
    {"language_turkish.xml", "license_turkish", "product_url_turkish", "ChangeLanguageToTurkish",
     "Turkish", 1370, "tr"},
    {"language_hindi.xml", "license_hindi", "product_url_hindi", "ChangeLanguageToHindi", "Hindi",
     1370, "hi"},
    {"language_thai.xml", "license_thai", "product_url_thai", "ChangeLanguageToThai", "Thai", 1175,
     "th"},
};

struct LangIdRow {
  std::uint16_t langId;
  const char* country;
  LanguageIndex index;
};

// A LANGID holds the language in its low ten bits and the regional variant above them. 3079 is 3 *
// 1024 + 7, German as used in Austria, hence index 4. A country with several languages therefore
// has several rows: Switzerland is 2055 for German and 4108 for French. Each LANGID occurs once,
// so the order of the rows does not affect the result.
constexpr LangIdRow kCountries[] = {
    {1025, "Arab", 8},
    {1028, "Taiwan", 10},
    {1031, "Germany", 4},
    {1033, "America", 0},
    {1034, "Spain", 3},
    {1036, "France", 5},
    {1040, "Italy", 9},
    {1041, "Japan", 1},
    {1042, "Korea", 11},
    {1043, "Dutch (Standard)", 12},
    {1046, "Brazil", 7},
    {1049, "Russia", 6},
    {1054, "Thailand", 16},
    {1055, "Turkey", 14},
    {1057, "Indonesia (Bahasa)", 13},
    {1081, "India", 15},
    {2052, "China", 2},
    {2055, "Switzerland", 4},
    {2057, "Britain", 0},
    {2058, "Mexico", 3},
    {2060, "Belgium", 5},
    {2064, "Swiss", 9},
    {2066, "Korea (Johab)", 11},
    {2067, "Dutch (Belgian)", 12},
    {2070, "Portugal", 7},
    {3076, "HongKong", 10},
    {3079, "Austria", 4},
    {3081, "Australia", 0},
    {3082, "Spain", 3},
    {3084, "Canada", 5},
    {4103, "Luxembourg", 4},
    {4105, "Canada", 0},
    {4106, "Guatemala", 3},
    {4108, "Switzerland", 5},
    {5127, "Liechtenstein", 4},
    {5129, "New Zealand", 0},
    {5130, "Costa Rica", 3},
    {5132, "Luxembourg", 5},
    {6153, "Ireland", 0},
    {6154, "Panama", 3},
    {7177, "S. Africa", 0},
    {7178, "Dominican Republic", 3},
    {8201, "Jamaica", 0},
    {8202, "Venezuela", 3},
    {9225, "Caribbean", 0},
    {9226, "Columbia", 3},
    {10249, "Belize", 0},
    {10250, "Peru", 3},
    {11273, "Trinidad", 0},
    {11274, "Argentina", 3},
    {12298, "Ecuador", 3},
    {13322, "Chile", 3},
    {14346, "Uruguay", 3},
    {15370, "Paraguay", 3},
    {16394, "bolivia", 3},
    {17418, "Salvatore", 3},
    {18442, "Honduras", 3},
    {19466, "Nicaragua", 3},
    {20490, "Puerto Rico", 3},
};

// Searches depth first in document order: an element, then everything inside it, then its next
// sibling. The first match wins, names are compared with case, and elements without a name are
// still searched inside. A null element gives null, which ends the recursion at the leaves.
const tinyxml2::XMLElement* FindNamed(const tinyxml2::XMLElement* element, const char* name) {
  for (; element; element = element->NextSiblingElement()) {
    const char* own = element->Attribute("name");
    if (own && std::strcmp(own, name) == 0) return element;
    if (auto* inner = FindNamed(element->FirstChildElement(), name)) return inner;
  }
  return nullptr;
}

}  // namespace

const LanguageInfo* FindLanguage(LanguageIndex index) {
  return index >= 0 && index < kLanguageCount ? &kLanguages[index] : nullptr;
}

std::string LanguageEventName(LanguageIndex index) {
  const LanguageInfo* language = FindLanguage(index);
  return language ? language->eventName : "English";
}

bool IsRightToLeft(LanguageIndex index) {
  const LanguageInfo* language = FindLanguage(index);
  return language && language->rightToLeft;
}

std::optional<std::vector<std::pair<std::wstring, std::wstring>>> ReadLanguagePage(
    const std::wstring& page, LanguageIndex index, bool* fileRead) {
  // Cleared first, so that each early return before the parse has succeeded reports the file as
  // not read.
  if (fileRead) *fileRead = false;
  const LanguageInfo* language = FindLanguage(index);
  const auto skin = uikit::OpenResourceSkin();
  if (!language || !skin) return std::nullopt;
  const auto text = skin->Read(std::string("language\\") + language->fileName);
  if (!text) return std::nullopt;
  tinyxml2::XMLDocument document;
  if (document.Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  if (fileRead) *fileRead = true;
  // The element found belongs to document, so the texts are copied into entries before document
  // goes away.
  const auto* container = FindNamed(document.RootElement(), platform::ToUtf8(page).c_str());
  if (!container) return std::nullopt;
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  // Every child element counts, whatever its tag. One without a name is skipped, one without a
  // text gives an empty string, and a page without children gives an empty list rather than
  // nullopt.
  for (auto* label = container->FirstChildElement(); label; label = label->NextSiblingElement()) {
    const char* key = label->Attribute("name");
    const char* value = label->Attribute("text");
    if (key) entries.emplace_back(platform::FromUtf8(key), platform::FromUtf8(value ? value : ""));
  }
  return entries;
}

std::wstring GetLanguageText(const std::wstring& page, const std::wstring& key,
                             LanguageIndex index) {
  const auto entries = ReadLanguagePage(page, index);
  if (!entries) return L"";
  // If a key occurs twice in the page, the first entry wins.
  for (const auto& [name, text] : *entries) {
    if (name == key) return text;
  }
  return L"";
}

// The numbers are rows of kLanguages: 1 is Japanese, 11 Korean, and 3 to 9 run from Spanish to
// Italiano. Any other index, even one outside the table, gets the last font.
std::string GetLanguageFont(LanguageIndex index) {
  if (index == 1) return "Meiryo UI";
  if (index == 11) return "batang";
  if (index >= 3 && index <= 9) return "Times New Roman";
  return "Microsoft YaHei";
}

// For example, 1046 gives "Brazil" and 7, while 1030 has no row and gives "Unknown--1030" and 0.
CountryLanguage CountryForLangId(std::uint16_t langId) {
  for (const LangIdRow& row : kCountries) {
    if (row.langId == langId) return {row.country, row.index};
  }
  return {"Unknown--" + std::to_string(langId), 0};
}
