/*
 * Answers questions about the host machine: the distribution's name, the user's interface language
 * as a Windows language identifier, the network adapters, processor identification and file system
 * ids. The answers come from environment variables, small system files, sysfs and a few system
 * calls, and are worked out afresh on each call, since the only data kept here is a constant
 * locale table. Text parsing is split from reading, so the os-release parser and the locale lookup
 * can be given plain strings. Failure shows in the return value as an empty string, an empty list,
 * false or, for a language that is not in the table, 0.
 */
#include "platform/system_probes.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/paths.h"

namespace platform {

namespace {

// glibc locale names of every language identifier the installer names. The first entry of a
// language is the one a bare language code ("de", "pt") maps to.
constexpr LocaleLangId kLocaleLangIds[] = {
    {"af_ZA", 0x0436},  {"ar_SA", 0x0401},          {"ar_IQ", 0x0801},
    {"ar_EG", 0x0c01},  {"ar_LY", 0x1001},          {"ar_DZ", 0x1401},
    {"ar_MA", 0x1801},  {"ar_TN", 0x1c01},          {"ar_OM", 0x2001},
    {"ar_YE", 0x2401},  {"ar_SY", 0x2801},          {"ar_JO", 0x2c01},
    {"ar_LB", 0x3001},  {"ar_KW", 0x3401},          {"ar_AE", 0x3801},
    {"ar_BH", 0x3c01},  {"ar_QA", 0x4001},          {"as_IN", 0x044d},
    {"az_AZ", 0x042c},  {"az_AZ@cyrillic", 0x082c}, {"be_BY", 0x0423},
    {"bg_BG", 0x0402},  {"bn_IN", 0x0445},          {"ca_ES", 0x0403},
    {"cs_CZ", 0x0405},  {"da_DK", 0x0406},          {"de_DE", 0x0407},
    {"de_CH", 0x0807},  {"de_AT", 0x0c07},          {"de_LU", 0x1007},
    {"de_LI", 0x1407},  {"dv_MV", 0x0465},          {"el_GR", 0x0408},
    {"en_US", 0x0409},  {"en_GB", 0x0809},          {"en_AU", 0x0c09},
    {"en_CA", 0x1009},  {"en_NZ", 0x1409},          {"en_IE", 0x1809},
    {"en_ZA", 0x1c09},  {"en_JM", 0x2009},          {"en_029", 0x2409},
    {"en_AG", 0x2409},  {"en_BS", 0x2409},          {"en_BZ", 0x2809},
    {"en_TT", 0x2c09},  {"en_ZW", 0x3009},          {"en_PH", 0x3409},
    {"es_ES", 0x0c0a},  {"es_ES@tradnl", 0x040a},   {"es_MX", 0x080a},
    {"es_GT", 0x100a},  {"es_CR", 0x140a},          {"es_PA", 0x180a},
    {"es_DO", 0x1c0a},  {"es_VE", 0x200a},          {"es_CO", 0x240a},
    {"es_PE", 0x280a},  {"es_AR", 0x2c0a},          {"es_EC", 0x300a},
    {"es_CL", 0x340a},  {"es_UY", 0x380a},          {"es_PY", 0x3c0a},
    {"es_BO", 0x400a},  {"es_SV", 0x440a},          {"es_HN", 0x480a},
    {"es_NI", 0x4c0a},  {"es_PR", 0x500a},          {"et_EE", 0x0425},
    {"eu_ES", 0x042d},  {"fa_IR", 0x0429},          {"fi_FI", 0x040b},
    {"fo_FO", 0x0438},  {"fr_FR", 0x040c},          {"fr_BE", 0x080c},
    {"fr_CA", 0x0c0c},  {"fr_CH", 0x100c},          {"fr_LU", 0x140c},
    {"fr_MC", 0x180c},  {"gl_ES", 0x0456},          {"gu_IN", 0x0447},
    {"he_IL", 0x040d},  {"iw_IL", 0x040d},          {"hi_IN", 0x0439},
    {"hr_HR", 0x041a},  {"hu_HU", 0x040e},          {"hy_AM", 0x042b},
    {"id_ID", 0x0421},  {"in_ID", 0x0421},          {"is_IS", 0x040f},
    {"it_IT", 0x0410},  {"it_CH", 0x0810},          {"ja_JP", 0x0411},
    {"ka_GE", 0x0437},  {"kk_KZ", 0x043f},          {"kn_IN", 0x044b},
    {"ko_KR", 0x0412},  {"kok_IN", 0x0457},         {"ky_KG", 0x0440},
    {"lt_LT", 0x0427},  {"lt_LT@classic", 0x0827},  {"lv_LV", 0x0426},
    {"mk_MK", 0x042f},  {"ml_IN", 0x044c},          {"mn_MN", 0x0450},
    {"mr_IN", 0x044e},  {"ms_MY", 0x043e},          {"ms_BN", 0x083e},
    {"nb_NO", 0x0414},  {"no_NO", 0x0414},          {"nn_NO", 0x0814},
    {"nl_NL", 0x0413},  {"nl_BE", 0x0813},          {"or_IN", 0x0448},
    {"pa_IN", 0x0446},  {"pl_PL", 0x0415},          {"pt_BR", 0x0416},
    {"pt_PT", 0x0816},  {"ro_RO", 0x0418},          {"ru_RU", 0x0419},
    {"sa_IN", 0x044f},  {"sk_SK", 0x041b},          {"sl_SI", 0x0424},
    {"sq_AL", 0x041c},  {"sr_RS", 0x0c1a},          {"sr_RS@latin", 0x081a},
    {"sr_CS", 0x0c1a},  {"sr_CS@latin", 0x081a},    {"sr_ME", 0x081a},
    {"sv_SE", 0x041d},  {"sv_FI", 0x081d},          {"sw_KE", 0x0441},
    {"syr_SY", 0x045a}, {"ta_IN", 0x0449},          {"te_IN", 0x044a},
    {"th_TH", 0x041e},  {"tr_TR", 0x041f},          {"tt_RU", 0x0444},
    {"uk_UA", 0x0422},  {"ur_PK", 0x0420},          {"ur_IN", 0x0820},
    {"uz_UZ", 0x0443},  {"uz_UZ@cyrillic", 0x0843}, {"vi_VN", 0x042a},
    {"zh_CN", 0x0804},  {"zh_TW", 0x0404},          {"zh_HK", 0x0c04},
    {"zh_SG", 0x1004},  {"zh_MO", 0x1404},
};

// The modifier keeps its case, unlike the other two parts, so "@latin" matches a table entry while
// "@Latin" does not.
struct LocaleParts {
  std::string language, territory, modifier;
};

// "ll[_-]TT[.codeset][@modifier]"; language lower-cased, territory upper-cased.
LocaleParts SplitLocaleName(const std::string& name) {
  // For example "sr_rs.UTF-8@latin" gives language "sr", territory "RS" and modifier "latin". A
  // name without a separator, such as "pt", leaves the territory empty.
  LocaleParts parts;
  std::string rest = name;
  // The modifier has to be taken off before the codeset, because erasing from the dot onwards
  // would drop it as well.
  if (const auto at = rest.find('@'); at != std::string::npos) {
    parts.modifier = rest.substr(at + 1);
    rest.erase(at);
  }
  if (const auto dot = rest.find('.'); dot != std::string::npos) rest.erase(dot);
  const auto separator = rest.find_first_of("_-");
  parts.language = rest.substr(0, separator);
  if (separator != std::string::npos) parts.territory = rest.substr(separator + 1);
  for (char& c : parts.language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : parts.territory)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return parts;
}

// A file that cannot be opened reads as empty, so callers treat a missing file and an empty one
// alike.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Only trailing white space goes, which includes the carriage return of a CRLF line; leading space
// is kept.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

// The first PRETTY_NAME line decides, even when its value is empty. An unquoted value is returned
// as it stands after trimming.
std::string ParseOsReleasePrettyName(const std::string& osRelease) {
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    static constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    const std::string value = Trimmed(line.substr(kKey.size()));
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) return value;
    // Shell-style quoting: a backslash escapes the next character inside double quotes.
    const char quote = value.front();
    std::string text;
    // Starts behind the opening quote and stops at the first unescaped matching one, ignoring
    // whatever follows; without a closing quote the rest of the line is taken.
    for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
      // Skips the backslash so that the character after it is copied literally and cannot end the
      // loop: "A \"B\"" becomes A "B". A backslash that is the last character has nothing to
      // escape and is copied itself.
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return {};
}

// The first file that yields a non-empty name wins; the kernel release is the fallback when
// neither does.
std::string GetOsPrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::string name = ParseOsReleasePrettyName(ReadWholeFile(path));
    if (!name.empty()) return name;
  }
  utsname system{};
  if (uname(&system) == 0 && system.release[0] != '\0')
    return std::string("Linux ") + system.release;
  return {};
}

// True only for a 32-bit build on a kernel whose machine name contains "64", such as x86_64 or
// aarch64. A 64-bit build answers false without asking the kernel.
bool IsWow64() {
  if (sizeof(void*) != 4) return false;
  utsname system{};
  if (uname(&system) != 0) return false;
  const std::string_view machine = system.machine;
  return machine.find("64") != std::string_view::npos;
}

// The span refers to a constant array with static lifetime, so it stays valid. Identifiers are not
// unique in it: he_IL and iw_IL both carry 0x040d.
std::span<const LocaleLangId> LocaleLangIdTable() { return kLocaleLangIds; }

// Prefers an exact match, then the territory's entry without a modifier, then the language's first
// entry. "de_AT.UTF-8" gives 0x0c07, "sr_RS@other" gives 0x0c1a and "de_XX" falls back to 0x0407.
// An unlisted language gives 0.
LangId LangIdFromLocaleName(const std::string& localeName) {
  const LocaleParts wanted = SplitLocaleName(localeName);
  if (wanted.language == "c" || wanted.language == "posix") return kLangIdEnglishUnitedStates;
  LangId languageOnly = 0, territoryMatch = 0;
  for (const LocaleLangId& entry : kLocaleLangIds) {
    const LocaleParts known = SplitLocaleName(entry.localeName);
    if (known.language != wanted.language) continue;
    // Zero marks "not found yet", so only the first entry of the language is stored; the table's
    // order therefore matters.
    if (languageOnly == 0) languageOnly = entry.langId;
    if (known.territory != wanted.territory) continue;
    if (known.modifier == wanted.modifier) return entry.langId;
    // Not returned at once, because a later entry may still match the modifier too: for
    // "sr_RS@latin" the plain sr_RS entry comes first.
    if (territoryMatch == 0 && known.modifier.empty()) territoryMatch = entry.langId;
  }
  return territoryMatch ? territoryMatch : languageOnly;
}

// The first variable with a usable value decides, and its result is returned even when the lookup
// gives 0. US English is the answer only when none is set.
LangId GetUserDefaultUILanguage() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string name = value;
    // LANGUAGE may hold a priority list, of which only the first item counts: "de:en" becomes
    // "de". With ":en" that item is empty and the next variable is tried.
    if (std::strcmp(variable, "LANGUAGE") == 0) name = name.substr(0, name.find(':'));
    if (name.empty()) continue;
    return LangIdFromLocaleName(name);
  }
  return kLangIdEnglishUnitedStates;
}

namespace {

// "aa:bb:cc:dd:ee:ff" as bytes; empty for anything else.
std::vector<std::uint8_t> ParseHardwareAddress(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  // Both digits are checked before the conversion, so std::stoul always gets valid hexadecimal and
  // cannot throw for lack of digits.
  while (at + 2 <= text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) &&
         std::isxdigit(static_cast<unsigned char>(text[at + 1]))) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    at += 2;
    if (at == text.size() || text[at] != ':') break;
    ++at;
  }
  // Stopping short of the end means something unexpected was met, and the bytes gathered so far
  // are dropped: "00:1g" stops at position 3 of 5 and gives an empty result.
  return at == text.size() ? bytes : std::vector<std::uint8_t>{};
}

// Gives an empty string when the file is missing or cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// An empty list alone does not tell failure from a machine without adapters; the optional error
// does, being 0 or the errno of opendir.
std::vector<NetworkInterface> ListNetworkInterfaces(int* error) {
  // Read from sysfs (redirected with the other system locations, so tests can give a machine
  // of known adapters), in the kernel's index order as getifaddrs lists them.
  const std::string folder = SystemRoot() + "/sys/class/net";
  std::vector<std::pair<long, NetworkInterface>> indexed;
  DIR* listing = opendir(folder.c_str());
  if (error) *error = listing ? 0 : errno;
  if (!listing) return {};
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string sysfs = folder + "/" + name;
    NetworkInterface item;
    item.name = name;
    item.hardwareAddress = ParseHardwareAddress(FirstLine(sysfs + "/address"));
    // The device link resolves to e.g. /sys/devices/pci0000:00/0000:00:03.0/virtio0.
    if (char* device = realpath((sysfs + "/device").c_str(), nullptr)) {
      item.onPciBus = std::string(device).find("/pci") != std::string::npos;
      std::free(device);
    }
    struct stat status {};
    item.wireless = stat((sysfs + "/wireless").c_str(), &status) == 0 ||
                    stat((sysfs + "/phy80211").c_str(), &status) == 0;
    // A missing or unreadable ifindex counts as 0, which sorts ahead of the kernel's indexes, as
    // those start at 1.
    indexed.emplace_back(std::atol(FirstLine(sysfs + "/ifindex").c_str()), std::move(item));
  }
  closedir(listing);
  // readdir promises no order, so the index is kept beside each item just for this sort.
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NetworkInterface> interfaces;
  for (auto& [index, item] : indexed) interfaces.push_back(std::move(item));
  return interfaces;
}

// The outputs are written only on success; callers must check the result before using them.
bool CpuidLeaf1(std::uint32_t* eax, std::uint32_t* edx) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  *eax = a;
  *edx = d;
  return true;
#else
  (void)eax;
  (void)edx;
  return false;
#endif
}

std::string SystemFolder() { return "/usr/bin"; }

// Where f_fsid is wider than 32 bits only its low half is kept, so 0x1122334455667788 becomes
// 0x55667788. On failure the output is left untouched.
bool FileSystemId(const std::string& path, std::uint32_t* id) {
  struct statvfs status {};
  if (statvfs(path.c_str(), &status) != 0) return false;
  *id = static_cast<std::uint32_t>(status.f_fsid);
  return true;
}

}  // namespace platform
