// Facts about this machine, asked of the system at each call (nothing is cached).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// PRETTY_NAME of os-release (/etc/os-release, else /usr/lib/os-release); else "Linux " and the
// kernel release; empty when neither can be read.
std::string GetOsPrettyName();
// PRETTY_NAME of an os-release text (quotes and escapes removed); empty when absent.
std::string ParseOsReleasePrettyName(const std::string& osRelease);

// True when this process is a 32-bit build running on a 64-bit kernel.
bool IsWow64();

// Windows language identifiers (LANGID).
using LangId = std::uint16_t;
inline constexpr LangId kLangIdEnglishUnitedStates = 0x0409;

// The user's interface language: the locale named by LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES or LANG, the first one set and non-empty, mapped by LangIdFromLocaleName.
// English (United States) when none is set.
LangId GetUserDefaultUILanguage();
// "zh_CN.UTF-8" -> 0x0804, "pt-BR" -> 0x0416, "de" -> 0x0407, "sr_RS@latin" -> 0x081a;
// "C" and "POSIX" -> 0x0409. An unknown language gives 0x0000 (neutral); a known language with
// an unknown territory gives that language's primary identifier.
LangId LangIdFromLocaleName(const std::string& localeName);

struct LocaleLangId {
  const char* localeName;  // language[_territory][@modifier]
  LangId langId;
};
// The whole mapping table; the first entry of a language is its primary identifier.
std::span<const LocaleLangId> LocaleLangIdTable();

// Current mode of the monitor that holds the centre of the X screen, and the display scale
// (X resource Xft.dpi / 96, 1.0 when unset). Without a display: 0, 0 and 1.0.
struct ScreenResolution {
  int width = 0;
  int height = 0;
  double scale = 1.0;
};
ScreenResolution GetScreenResolution();

// Network interfaces in the system's order (by interface index, as getifaddrs lists them), each
// listed once, from /sys/class/net (under LUMAREST_SYSTEM_ROOT when set). When the system cannot
// list them the result is empty and *error (optional) receives the errno value, else 0.
struct NetworkInterface {
  std::string name;
  bool onPciBus = false;                      // its device sits on a PCI bus
  bool wireless = false;                      // it has a wireless extension
  std::vector<std::uint8_t> hardwareAddress;  // empty when it has none
};
std::vector<NetworkInterface> ListNetworkInterfaces(int* error = nullptr);

// CPUID leaf 1. False where the instruction does not exist (not x86).
bool CpuidLeaf1(std::uint32_t* eax, std::uint32_t* edx);

// The folder of the system's own programs, the analog of the Windows system directory.
std::string SystemFolder();
// 32-bit id of the filesystem holding path (statvfs f_fsid). False when it cannot be read.
bool FileSystemId(const std::string& path, std::uint32_t* id);

}  // namespace platform
