// Facts about the machine and the running program, asked of the system at each call. Failures
// give the empty (or false) result; nothing is shown or logged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace sysinfo {

// Display name of the operating system, e.g. "Debian GNU/Linux 12 (bookworm)"; empty when unknown.
std::string GetOsName();
// True when this process is a 32-bit build running on a 64-bit kernel.
bool IsWow64();
// The system's width as the usage events name it after the OS name: " 64bit" on a 64-bit kernel
// (always so for a 64-bit build), else " 32bit".
std::string OsWidthText();
// "Language_Country" of the user's interface language, e.g. "English_United States".
std::string GetSystemLocaleName();
// Name of one language identifier: "Neutral_Neutral" (0x0000), "Default_Default" (0x0400), its
// table name, or "0x%.4x_0x%.4x" for an identifier the table does not name.
std::string LocaleNameForLangId(std::uint16_t langId);
// Version stamp of an executable as "%d.%d.%d.%d"; empty when it has none or is not readable.
std::string GetFileVersionString(const std::wstring& path);
// Pixel size of the monitor that holds the screen's centre; returns the display scale.
double GetScreenResolution(int& width, int& height);
// A registry text of at most 260 bytes (with its zero); empty when it cannot be read or is longer.
std::wstring ReadRegString(platform::HKEY root, const std::wstring& subKey,
                           const std::wstring& valueName);
// Stores text as REG_SZ, creating the key when needed; true when stored.
bool WriteRegString(platform::HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                    const std::wstring& text);
// Full path of the first folder + S + "/" + name that exists, searching the sub-folders S of
// folder depth first in the order the system lists them; folder itself is not searched. folder
// ends with a separator. Empty when there is none.
std::wstring FindFileInSubfolders(const std::wstring& folder, const std::wstring& name);

}  // namespace sysinfo
