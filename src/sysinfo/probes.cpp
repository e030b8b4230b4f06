/*
 * Answers questions about the machine and the program by asking the platform layer afresh at each
 * call, so no state is kept between calls. Most functions turn a platform result into text, and a
 * failed lookup comes back as an empty string or false. The interface language goes from a numeric
 * identifier through a fixed table to a name, registry text goes through a byte buffer and UTF-16,
 * and the folder search works on UTF-8 paths, with wide strings only at its public entry.
 */
#include "sysinfo/probes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <memory>

#include "platform/elf_version.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/system_probes.h"
#include "platform/text.h"

namespace sysinfo {

namespace {

// One table row. The name has the language before its first underscore and the country after it;
// CUserLog splits it there.
struct LangIdName {
  std::uint16_t langId;
  const char* name;
};

// The low ten bits of an identifier give the language and the upper six its regional variant:
// 0x0807 is language 0x07 (German), variant 2 (Switzerland). Lookup is a linear scan that returns
// the first match, so the ascending order only helps the reader, but a second row with the same
// identifier would never be reached.
constexpr LangIdName kLangIdNames[] = {
    {0x0401, "Arabic_Saudi Arabia"},
    {0x0402, "Bulgarian_Bulgaria"},
    {0x0403, "Catalan_Spain"},
    {0x0404, "Chinese_Taiwan"},
    {0x0405, "Czech_Czech Republic"},
    {0x0406, "Danish_Denmark"},
    {0x0407, "German_Germany"},
    {0x0408, "Greek_Greece"},
    {0x0409, "English_United States"},
    {0x040a, "Spanish_Spain (Traditional sort)"},
    {0x040b, "Finnish_Finland"},
    {0x040c, "French_France"},
    {0x040d, "Hebrew_Israel"},
    {0x040e, "Hungarian_Hungary"},
    {0x040f, "Icelandic_Iceland"},
    {0x0410, "Italian_Italy"},
    {0x0411, "Japanese_Japan"},
    {0x0412, "Korean_Korea"},
    {0x0413, "Dutch_Netherlands"},
    {0x0414, "Norwegian_Norway (Bokm?l)"},
    {0x0415, "Polish_Poland"},
    {0x0416, "Portuguese_Brazil"},
    {0x0418, "Romanian_Romania"},
    {0x0419, "Russian_Russia"},
    {0x041a, "Croatian_Croatia"},
    {0x041b, "Slovak_Slovakia"},
    {0x041c, "Albanian_Albania"},
    {0x041d, "Swedish_Sweden"},
    {0x041e, "Thai_Thailand"},
    {0x041f, "Turkish_Turkey"},
    {0x0420, "Urdu_Pakistan"},
    {0x0421, "Indonesian_Indonesia (Bahasa)"},
    {0x0422, "Ukrainian_Ukraine"},
    {0x0423, "Belarusian_Belarus"},
    {0x0424, "Slovenian_Slovenia"},
    {0x0425, "Estonian_Estonia"},
    {0x0426, "Latvian_Latvia"},
    {0x0427, "Lithuanian_Lithuania"},
    {0x0429, "Farsi_Iran"},
    {0x042a, "Vietnamese_Viet Nam"},
    {0x042b, "Armenian_Armenia"},
    {0x042c, "Azeri_Azerbaijan (Latin)"},
    {0x042d, "Basque_Spain"},
    {0x042f, "Macedonian (FYROM)_Macedonian (FYROM)"},
    {0x0436, "Afrikaans_South Africa"},
    {0x0437, "Georgian_Georgia"},
    {0x0438, "Faeroese_Faeroe Islands"},
    {0x0439, "Hindi_India"},
    {0x043e, "Malay_Malaysia"},
    {0x043f, "Kazakh_Kazakstan"},
    {0x0440, "Kyrgyz_Kyrgyzstan"},
    {0x0441, "Swahili_Kenya"},
    {0x0443, "Uzbek_Uzbekistan (Latin)"},
    {0x0444, "Tatar_Tatarstan"},
    {0x0445, "Bengali_India"},
    {0x0446, "Punjabi_India (Gurmukhi script)"},
    {0x0447, "Gujarati_India"},
    {0x0448, "Oriya_India"},
    {0x0449, "Tamil_India"},
    {0x044a, "Telugu_India (Telugu script)"},
    {0x044b, "Kannada_India (Kannada script)"},
    {0x044c, "Malayalam_India"},
    {0x044d, "Assamese_India"},
    {0x044e, "Marathi_India"},
    {0x044f, "Sanskrit_India"},
    {0x0450, "Mongolian (Cyrillic)_Mongolia"},
    {0x0456, "Galician_Spain"},
    {0x0457, "Konkani_India"},
    {0x045a, "Syriac_Syria"},
    {0x0465, "Divehi_Maldives"},
    {0x0801, "Arabic_Iraq"},
    {0x0804, "Chinese_PRC"},
    {0x0807, "German_Switzerland"},
    {0x0809, "English_United Kingdom"},
    {0x080a, "Spanish_Mexico"},
    {0x080c, "French_Belgium"},
    {0x0810, "Italian_Switzerland"},
    {0x0813, "Dutch_Belgium"},
    {0x0814, "Norwegian_Norway (Nynorsk)"},
    {0x0816, "Portuguese_Portugal"},
    {0x081a, "Serbian_Serbia (Latin)"},
    {0x081d, "Swedish_Finland"},
    {0x0820, "Urdu_India"},
    {0x0827, "Classic Lithuanian_Lithuania"},
    {0x082c, "Azeri_Azerbaijan (Cyrillic)"},
    {0x083e, "Malay_Brunei Darussalam"},
    {0x0843, "Uzbek_Uzbekistan (Cyrillic)"},
    {0x0c01, "Arabic_Egypt"},
    {0x0c04, "Chinese_Hong Kong SAR"},
    {0x0c07, "German_Austria"},
    {0x0c09, "English_Australia"},
    {0x0c0a, "Spanish_Spain (International sort)"},
    {0x0c0c, "French_Canada"},
    {0x0c1a, "Serbian_Serbia (Cyrillic)"},
    {0x1001, "Arabic_Libya"},
    {0x1004, "Chinese_Singapore"},
    {0x1007, "German_Luxembourg"},
    {0x1009, "English_Canada"},
    {0x100a, "Spanish_Guatemala"},
    {0x100c, "French_Switzerland"},
    {0x1401, "Arabic_Algeria"},
    {0x1404, "Chinese_Macao SAR"},
    {0x1407, "German_Liechtenstein"},
    {0x1409, "English_New Zealand"},
    {0x140a, "Spanish_Costa Rica"},
    {0x140c, "French_Luxembourg"},
    {0x1801, "Arabic_Morocco"},
    {0x1809, "English_Ireland"},
    {0x180a, "Spanish_Panama"},
    {0x180c, "French_Monaco"},
    {0x1c01, "Arabic_Tunisia"},
    {0x1c09, "English_South Africa"},
    {0x1c0a, "Spanish_Dominican Republic"},
    {0x2001, "Arabic_Oman"},
    {0x2009, "English_Jamaica"},
    {0x200a, "Spanish_Venezuela"},
    {0x2401, "Arabic_Yemen"},
    {0x2409, "English_Caribbean"},
    {0x240a, "Spanish_Colombia"},
    {0x2801, "Arabic_Syria"},
    {0x2809, "English_Belize"},
    {0x280a, "Spanish_Peru"},
    {0x2c01, "Arabic_Jordan"},
    {0x2c09, "English_Trinidad"},
    {0x2c0a, "Spanish_Argentina"},
    {0x3001, "Arabic_Lebanon"},
    {0x3009, "English_Zimbabwe"},
    {0x300a, "Spanish_Ecuador"},
    {0x3401, "Arabic_Kuwait"},
    {0x3409, "English_Philippines"},
    {0x340a, "Spanish_Chile"},
    {0x3801, "Arabic_U.A.E."},
    {0x380a, "Spanish_Uruguay"},
    {0x3c01, "Arabic_Bahrain"},
    {0x3c0a, "Spanish_Paraguay"},
    {0x4001, "Arabic_Qatar"},
    {0x400a, "Spanish_Bolivia"},
    {0x440a, "Spanish_El Salvador"},
    {0x480a, "Spanish_Honduras"},
    {0x4c0a, "Spanish_Nicaragua"},
    {0x500a, "Spanish_Puerto Rico"},
};

// Counted in bytes, not characters: 260 bytes hold 130 UTF-16 units, so 129 and the closing zero.
constexpr std::uint32_t kRegReadLimitBytes = 260;

// lstat looks at the link itself, so a symbolic link to a directory gives false and is not
// entered.
bool IsDirectory(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// stat follows links, so a link counts when its target exists and a dangling one does not. Any
// kind of entry matches, a directory included.
bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// Symbolic links are not followed, so a link back up the tree cannot make the search endless.
std::string FindInSubfolders(const std::string& folder, const std::string& name) {
  // Closes the directory on each return path, also the early ones inside the loop. During
  // recursion one directory stays open per level.
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
  // A folder that cannot be opened counts as holding no match, so the caller goes on with the next
  // sibling.
  if (!directory) return {};
  while (const dirent* entry = readdir(directory.get())) {
    const std::string child = entry->d_name;
    // These two entries name the folder itself and its parent; entering them would recurse without
    // end.
    if (child == "." || child == "..") continue;
    // Relies on folder ending in a slash: "/opt/" and child "app" give "/opt/app/", to which name
    // is appended directly.
    const std::string subfolder = folder + child + "/";
    if (!IsDirectory(folder + child)) continue;
    // A sub-folder is tested before its own sub-folders, so the shallower match wins within one
    // branch. A deep match in an earlier sibling still beats a shallow one in a later sibling.
    if (Exists(subfolder + name)) return subfolder + name;
    std::string found = FindInSubfolders(subfolder, name);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

std::string GetOsName() { return platform::GetOsPrettyName(); }

bool IsWow64() { return platform::IsWow64(); }

// The pointer size settles it for a 64-bit build; only a 32-bit build needs to ask about the
// kernel. The leading space lets the text be appended directly to the OS name.
std::string OsWidthText() { return sizeof(void*) == 8 || IsWow64() ? " 64bit" : " 32bit"; }

std::string LocaleNameForLangId(std::uint16_t langId) {
  // These two identifiers have no table row, so without these tests they would end up in the
  // hexadecimal fallback.
  if (langId == 0x0000) return "Neutral_Neutral";
  if (langId == 0x0400) return "Default_Default";
  for (const LangIdName& entry : kLangIdNames)
    if (entry.langId == langId) return entry.name;
  // Keeps the underscore form so that callers can still split the name: 0x0999 gives
  // "0x0999_0x0999".
  return platform::Sprintf("0x%.4x_0x%.4x", langId, langId);
}

std::string GetSystemLocaleName() {
  return LocaleNameForLangId(platform::GetUserDefaultUILanguage());
}

std::string GetFileVersionString(const std::wstring& path) {
  const auto version = platform::ReadElfFileVersion(platform::ToUtf8(path));
  if (!version) return {};
  return platform::Sprintf("%d.%d.%d.%d", (*version)[0], (*version)[1], (*version)[2],
                           (*version)[3]);
}

double GetScreenResolution(int& width, int& height) {
  const platform::ScreenResolution screen = platform::GetScreenResolution();
  width = screen.width;
  height = screen.height;
  return screen.scale;
}

std::wstring ReadRegString(platform::HKEY root, const std::wstring& subKey,
                           const std::wstring& valueName) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(root, subKey, platform::KEY_READ, &key) != platform::kRegSuccess)
    return {};
  std::array<std::uint8_t, kRegReadLimitBytes> buffer{};
  // Goes in as the buffer's capacity and is read afterwards as the number of bytes stored.
  std::uint32_t size = buffer.size();
  std::uint32_t type = 0;
  const long result = platform::RegQueryValueExW(key, valueName, &type, buffer.data(), &size);
  // Closed before the result is examined, so a failed read releases the key too.
  platform::RegCloseKey(key);
  if (result != platform::kRegSuccess) return {};
  std::u16string text;
  // Joins byte pairs, low byte first, up to a zero unit or the end of the data. The bytes 41 00 42
  // 00 00 00 give "AB". Testing i + 1 ignores an odd last byte, and a size of 0 gives an empty
  // text.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return platform::FromUtf16(text);
}

bool WriteRegString(platform::HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& text) {
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyExW(root, subKey, platform::KEY_ALL_ACCESS, &key) !=
      platform::kRegSuccess)
    return false;
  // The outcome is kept in a variable so that the key is closed on success and failure alike.
  const bool stored = platform::RegSetString(key, valueName, text) == platform::kRegSuccess;
  platform::RegCloseKey(key);
  return stored;
}

std::wstring FindFileInSubfolders(const std::wstring& folder, const std::wstring& name) {
  // Separators are normalised first, because the next line tests for '/' alone. An empty folder
  // stays empty instead of becoming "/", which would search the whole file system; opendir then
  // fails and the result is empty.
  std::string top = platform::ToUtf8(platform::NormalizeSeparators(folder));
  if (!top.empty() && top.back() != '/') top += '/';
  return platform::FromUtf8(FindInSubfolders(top, platform::ToUtf8(name)));
}

}  // namespace sysinfo
