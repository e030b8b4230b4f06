/*
 * Enters a program in the firewall's list of authorized applications unless it is already enabled
 * there. AddFirewallException is the outer call: it starts COM, gets the current profile through
 * WindowsFirewallInitialize and hands it to AuthorizeApplication, which asks
 * WindowsFirewallAppIsEnabled before it adds anything. Failures are printed to standard output
 * where they occur, and often again by the caller under the name of the function that failed.
 */
#include "sysinfo/firewall.h"

#include <cstdio>

#include "platform/text.h"

namespace sysinfo {

namespace {

using platform::FAILED;
using platform::HRESULT;

void PrintFailure(const char* what, HRESULT result) {
  std::printf("%s failed: 0x%08lx\n", what, platform::HResultBits(result));
  std::fflush(stdout);
}

void PrintApplicationState(const std::wstring& path, const char* state) {
  std::printf("Authorized application %s is %s in the firewall.\n", platform::ToUtf8(path).c_str(),
              state);
  std::fflush(stdout);
}

}  // namespace

// Each step needs the object from the one before: manager, policy, profile. The first two are
// released on return and only the profile passes to the caller.
HRESULT WindowsFirewallInitialize(std::unique_ptr<platform::FirewallProfile>* profile) {
  std::unique_ptr<platform::FirewallManager> manager;
  HRESULT result = platform::FirewallManager::Create(&manager);
  if (FAILED(result)) {
    PrintFailure("CoCreateInstance", result);
    return result;
  }
  std::unique_ptr<platform::FirewallPolicy> policy;
  result = manager->get_LocalPolicy(&policy);
  if (FAILED(result)) {
    PrintFailure("get_LocalPolicy", result);
    return result;
  }
  result = policy->get_CurrentProfile(profile);
  if (FAILED(result)) PrintFailure("get_CurrentProfile", result);
  return result;
}

HRESULT WindowsFirewallAppIsEnabled(const platform::FirewallProfile& profile,
                                    const std::wstring& applicationPath, bool* enabled) {
  *enabled = false;
  std::unique_ptr<platform::FirewallAuthorizedApplications> applications;
  HRESULT result = profile.get_AuthorizedApplications(&applications);
  if (FAILED(result)) {
    PrintFailure("get_AuthorizedApplications", result);
    return result;
  }
  std::unique_ptr<platform::FirewallAuthorizedApplication> application;
  // Any failure to find the entry counts as "not authorized" rather than as an error. The answer
  // is S_OK with *enabled false, and that lets AuthorizeApplication go on and add the program.
  if (FAILED(applications->Item(applicationPath, &application))) {
    PrintApplicationState(applicationPath, "disabled");
    return platform::S_OK;
  }
  bool applicationEnabled = false;
  result = application->get_Enabled(&applicationEnabled);
  if (FAILED(result)) {
    PrintFailure("get_Enabled", result);
    return result;
  }
  *enabled = applicationEnabled;
  PrintApplicationState(applicationPath, applicationEnabled ? "enabled" : "disabled");
  return platform::S_OK;
}

HRESULT AuthorizeApplication(const platform::FirewallProfile& profile,
                             const std::wstring& applicationPath, const std::wstring& name) {
  bool enabled = false;
  HRESULT result = WindowsFirewallAppIsEnabled(profile, applicationPath, &enabled);
  if (FAILED(result)) {
    PrintFailure("WindowsFirewallAppIsEnabled", result);
    return result;
  }
  // Ends here for an enabled program, so running it again adds nothing. An entry that exists but
  // is disabled goes on like a missing one.
  if (enabled) return platform::S_OK;

  std::unique_ptr<platform::FirewallAuthorizedApplications> applications;
  result = profile.get_AuthorizedApplications(&applications);
  if (FAILED(result)) {
    PrintFailure("get_AuthorizedApplications", result);
    return result;
  }
  std::unique_ptr<platform::FirewallAuthorizedApplication> application;
  // The new entry stands alone until Add puts it in the list, so a failure before that leaves the
  // list as it was.
  result = platform::FirewallAuthorizedApplication::Create(&application);
  if (FAILED(result)) {
    PrintFailure("CoCreateInstance", result);
    return result;
  }
  result = application->put_ProcessImageFileName(applicationPath);
  if (FAILED(result)) {
    PrintFailure("put_ProcessImageFileName", result);
    return result;
  }
  // Only the image path's result counts; the other settings cannot fail for these values.
  application->put_Scope(platform::FirewallScope::All);
  application->put_IpVersion(platform::FirewallIpVersion::Any);
  application->put_Enabled(true);
  // An empty name is reported in the form of a failed string allocation, and the entry is dropped
  // before it reaches the list.
  if (name.empty()) {
    PrintFailure("SysAllocString", platform::E_OUTOFMEMORY);
    return platform::E_OUTOFMEMORY;
  }
  result = application->put_Name(name);
  if (FAILED(result)) {
    PrintFailure("put_Name", result);
    return result;
  }
  result = applications->Add(*application);
  if (FAILED(result)) {
    PrintFailure("Add", result);
    return result;
  }
  PrintApplicationState(applicationPath, "now enabled");
  return platform::S_OK;
}

int AddFirewallException(const std::wstring& applicationPath) {
  const HRESULT comResult = platform::CoInitializeEx(
      nullptr, platform::COINIT_APARTMENTTHREADED | platform::COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means the thread already runs COM in another threading mode. COM is usable
  // then, so the work goes on.
  if (FAILED(comResult) && comResult != platform::RPC_E_CHANGED_MODE) {
    PrintFailure("CoInitializeEx", comResult);
    return -1;
  }
  std::unique_ptr<platform::FirewallProfile> profile;
  const HRESULT result = WindowsFirewallInitialize(&profile);
  int outcome = -1;
  if (FAILED(result)) {
    PrintFailure("WindowsFirewallInitialize", result);
  } else {
    // The result is not looked at: an outcome of 0 says that the profile was reached, while a
    // failed authorization shows only in the printed lines.
    AuthorizeApplication(*profile, applicationPath, kFirewallRuleName);
    outcome = 0;
  }
  // The profile must be released while COM is still up, hence the reset ahead of CoUninitialize.
  profile.reset();
  // Balances only a successful CoInitializeEx. After RPC_E_CHANGED_MODE this call took no
  // reference, and uninitializing would take away one that belongs to other code on the thread.
  if (platform::SUCCEEDED(comResult)) platform::CoUninitialize();
  return outcome;
}

}  // namespace sysinfo
