// Authorises the installer in the firewall policy at start. Nothing depends on the outcome:
// every failure is printed to standard output (visible with the debug console) and ignored.
#pragma once

#include <memory>
#include <string>

#include "platform/firewall_policy.h"

namespace sysinfo {

inline constexpr wchar_t kFirewallRuleName[] = L"Lumarest_steup1.0.0.1";

// 0 when the current profile could be obtained (whatever became of the authorisation), else -1.
int AddFirewallException(const std::wstring& applicationPath);
platform::HRESULT WindowsFirewallInitialize(std::unique_ptr<platform::FirewallProfile>* profile);
platform::HRESULT WindowsFirewallAppIsEnabled(const platform::FirewallProfile& profile,
                                              const std::wstring& applicationPath, bool* enabled);
platform::HRESULT AuthorizeApplication(const platform::FirewallProfile& profile,
                                       const std::wstring& applicationPath,
                                       const std::wstring& name);

}  // namespace sysinfo
