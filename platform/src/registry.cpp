#include "platform/registry.h"

namespace platform {

namespace {
RegKeyHandle machineRoot{RegRoot::LocalMachine, L"", KEY_ALL_ACCESS, true};
RegKeyHandle userRoot{RegRoot::CurrentUser, L"", KEY_ALL_ACCESS, true};
}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &machineRoot;
const HKEY HKEY_CURRENT_USER = &userRoot;

long RegCreateKeyExW(HKEY, const std::wstring&, std::uint32_t, HKEY*, std::uint32_t*) {
  return kRegErrorBadHive;
}
long RegOpenKeyExW(HKEY, const std::wstring&, std::uint32_t, HKEY*) { return kRegFileNotFound; }
long RegQueryValueExW(HKEY, const std::wstring&, std::uint32_t*, void*, std::uint32_t*) {
  return kRegFileNotFound;
}
long RegSetValueExW(HKEY, const std::wstring&, std::uint32_t, const void*, std::uint32_t) {
  return kRegErrorBadHive;
}
long RegDeleteValueW(HKEY, const std::wstring&) { return kRegFileNotFound; }
long RegDeleteTreeW(HKEY, const std::wstring&) { return kRegFileNotFound; }
long RegEnumKeyNames(HKEY, std::vector<std::wstring>*) { return kRegFileNotFound; }
long RegCloseKey(HKEY) { return kRegSuccess; }
long RegSetString(HKEY, const std::wstring&, const std::wstring&) { return kRegErrorBadHive; }
long RegGetString(HKEY, const std::wstring&, std::wstring*) { return kRegFileNotFound; }
long RegSetDword(HKEY, const std::wstring&, std::uint32_t) { return kRegErrorBadHive; }
long RegGetDword(HKEY, const std::wstring&, std::uint32_t*) { return kRegFileNotFound; }
bool ParseHive(const std::string&, RegKeyNode*) { return false; }
std::string SerializeHive(const RegKeyNode&) { return {}; }

}  // namespace platform
