/*
 * Keeps a list of applications for a firewall policy as values under a registry key in
 * HKEY_LOCAL_MACHINE. Callers go from FirewallManager through policy and profile to the
 * application list; each of those getters creates the key for its level if needed, and no open
 * handle is passed on. Add turns an application into one line of text and Item turns it back.
 * Results are HRESULTs, and an output pointer is filled only on success.
 */
#include "platform/firewall_policy.h"

#include "platform/registry.h"

namespace platform {

namespace {

constexpr wchar_t kCurrentProfileKey[] = L"\\StandardProfile";
constexpr wchar_t kAuthorizedApplicationsKey[] = L"\\AuthorizedApplications\\List";
constexpr wchar_t kEnabledText[] = L"Enabled";
constexpr wchar_t kDisabledText[] = L"Disabled";

// Creates the key when missing, so a fresh machine has an empty policy rather than none.
HRESULT EnsureKey(const std::wstring& path, std::uint32_t access, HKEY* key) {
  return HResultFromWin32(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, access, key));
}

// Opens with full access and closes at once: the key exists afterwards, and a caller who is
// refused that access gets the error here rather than on a later Add. The getters that use it may
// therefore write to the registry.
HRESULT CheckKey(const std::wstring& path) {
  HKEY key = nullptr;
  const HRESULT result = EnsureKey(path, KEY_ALL_ACCESS, &key);
  if (SUCCEEDED(result)) RegCloseKey(key);
  return result;
}

// Scope 1, IP version 2, enabled and the name "Backup" give "1:2:Enabled:Backup". The enum numbers
// are stored, so renumbering the enums would change what existing entries mean.
std::wstring EncodeEntry(const FirewallAuthorizedApplication& application, bool enabled) {
  return std::to_wstring(static_cast<int>(application.scope())) + L":" +
         std::to_wstring(static_cast<int>(application.ipVersion())) + L":" +
         (enabled ? kEnabledText : kDisabledText) + L":" + application.name();
}

// "<scope>:<ip version>:<Enabled|Disabled>:<name>"; the name may itself hold ':'.
bool DecodeEntry(const std::wstring& data, int* scope, int* ipVersion, bool* enabled,
                 std::wstring* name) {
  // In "1:0:Disabled:a:b" the colons are found at 1, 3 and 12, and the rest, "a:b", is the name.
  const auto first = data.find(L':');
  if (first == std::wstring::npos) return false;
  const auto second = data.find(L':', first + 1);
  if (second == std::wstring::npos) return false;
  const auto third = data.find(L':', second + 1);
  if (third == std::wstring::npos) return false;
  const std::wstring scopeText = data.substr(0, first);
  const std::wstring ipText = data.substr(first + 1, second - first - 1);
  const std::wstring state = data.substr(second + 1, third - second - 1);
  // Exactly one digit from 0 to 2, so Item can cast the number to its enum; "01" and "3" are
  // refused.
  if (scopeText.size() != 1 || scopeText[0] < L'0' || scopeText[0] > L'2') return false;
  if (ipText.size() != 1 || ipText[0] < L'0' || ipText[0] > L'2') return false;
  // The last check before the outputs are written, so a refused entry leaves them untouched.
  if (state != kEnabledText && state != kDisabledText) return false;
  *scope = scopeText[0] - L'0';
  *ipVersion = ipText[0] - L'0';
  *enabled = state == kEnabledText;
  *name = data.substr(third + 1);
  return true;
}

}  // namespace

HRESULT FirewallAuthorizedApplication::Create(
    std::unique_ptr<FirewallAuthorizedApplication>* application) {
  if (!application) return E_POINTER;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  application->reset(new FirewallAuthorizedApplication());
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::put_ProcessImageFileName(const std::wstring& path) {
  // The path later serves as the registry value name. A refused path leaves the earlier one in
  // place.
  if (path.empty() || path.front() != L'/') return E_INVALIDARG;
  processImageFileName_ = path;
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::put_Name(const std::wstring& name) {
  if (name.empty()) return E_INVALIDARG;
  name_ = name;
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::put_Scope(FirewallScope scope) {
  // Changes only this object; the registry sees it when the application is passed to Add.
  scope_ = scope;
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::put_IpVersion(FirewallIpVersion ipVersion) {
  ipVersion_ = ipVersion;
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::put_Enabled(bool enabled) {
  enabled_ = enabled;
  return S_OK;
}

HRESULT FirewallAuthorizedApplication::get_Enabled(bool* enabled) const {
  if (!enabled) return E_POINTER;
  *enabled = enabled_;
  return S_OK;
}

HRESULT FirewallAuthorizedApplications::Item(
    const std::wstring& processImageFileName,
    std::unique_ptr<FirewallAuthorizedApplication>* application) const {
  if (!application) return E_POINTER;
  HKEY key = nullptr;
  // Opens without creating, so a lookup under a missing key fails instead of adding the key.
  HRESULT result = HResultFromWin32(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath_, KEY_READ, &key));
  if (FAILED(result)) return result;
  std::wstring data;
  result = HResultFromWin32(RegGetString(key, processImageFileName, &data));
  // Closed before the result is tested, so the handle is released on failure too.
  RegCloseKey(key);
  if (FAILED(result)) return result;
  int scope = 0, ipVersion = 0;
  bool enabled = false;
  std::wstring name;
  if (!DecodeEntry(data, &scope, &ipVersion, &enabled, &name))
    return HResultFromWin32(kRegErrorBadHive);
  auto entry = std::unique_ptr<FirewallAuthorizedApplication>(new FirewallAuthorizedApplication());
  // The fields are set directly, so the setters' checks do not run on stored data. The result is a
  // detached copy: a change to it needs another Add.
  entry->processImageFileName_ = processImageFileName;
  entry->name_ = name;
  entry->scope_ = static_cast<FirewallScope>(scope);
  entry->ipVersion_ = static_cast<FirewallIpVersion>(ipVersion);
  entry->enabled_ = enabled;
  *application = std::move(entry);
  return S_OK;
}

HRESULT FirewallAuthorizedApplications::Add(const FirewallAuthorizedApplication& application) {
  if (application.processImageFileName().empty() || application.name().empty()) return E_INVALIDARG;
  HKEY key = nullptr;
  HRESULT result = EnsureKey(keyPath_, KEY_ALL_ACCESS, &key);
  if (FAILED(result)) return result;
  // The path is the value name, so adding the same path again replaces its entry.
  result = HResultFromWin32(RegSetString(key, application.processImageFileName(),
                                         EncodeEntry(application, application.enabled_)));
  RegCloseKey(key);
  return result;
}

HRESULT FirewallProfile::get_AuthorizedApplications(
    std::unique_ptr<FirewallAuthorizedApplications>* applications) const {
  if (!applications) return E_POINTER;
  const std::wstring path = keyPath_ + kAuthorizedApplicationsKey;
  const HRESULT result = CheckKey(path);
  if (FAILED(result)) return result;
  applications->reset(new FirewallAuthorizedApplications(path));
  return S_OK;
}

HRESULT FirewallPolicy::get_CurrentProfile(std::unique_ptr<FirewallProfile>* profile) const {
  if (!profile) return E_POINTER;
  const std::wstring path = std::wstring(kFirewallPolicyKey) + kCurrentProfileKey;
  const HRESULT result = CheckKey(path);
  if (FAILED(result)) return result;
  profile->reset(new FirewallProfile(path));
  return S_OK;
}

HRESULT FirewallManager::Create(std::unique_ptr<FirewallManager>* manager) {
  if (!manager) return E_POINTER;
  // Checked here and in the application's Create; the getters further down do not repeat it.
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  manager->reset(new FirewallManager());
  return S_OK;
}

HRESULT FirewallManager::get_LocalPolicy(std::unique_ptr<FirewallPolicy>* policy) const {
  if (!policy) return E_POINTER;
  const HRESULT result = CheckKey(kFirewallPolicyKey);
  if (FAILED(result)) return result;
  policy->reset(new FirewallPolicy());
  return S_OK;
}

}  // namespace platform
