// A per-application firewall policy in place of the Windows Firewall's object model: manager ->
// local policy -> current profile -> authorised applications, looked up by image path. The
// entries live in the machine registry hive under kFirewallPolicyKey, one REG_SZ per application
// (value name: the image path; data: "<scope>:<ip version>:<Enabled|Disabled>:<name>").
//
// Every object is made through a factory that, like CoCreateInstance, fails with
// CO_E_NOTINITIALIZED on a thread that has not called CoInitializeEx.
#pragma once

#include <memory>
#include <string>

#include "platform/com.h"

namespace platform {

inline constexpr wchar_t kFirewallPolicyKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

enum class FirewallScope { All = 0, LocalSubnet = 1, Custom = 2 };  // NET_FW_SCOPE_*
enum class FirewallIpVersion { V4 = 0, V6 = 1, Any = 2 };           // NET_FW_IP_VERSION_*

class FirewallAuthorizedApplication {
 public:
  // CoCreateInstance of an authorised-application object.
  static HRESULT Create(std::unique_ptr<FirewallAuthorizedApplication>* application);

  // E_INVALIDARG unless the path is absolute.
  HRESULT put_ProcessImageFileName(const std::wstring& path);
  HRESULT put_Name(const std::wstring& name);  // E_INVALIDARG when empty
  HRESULT put_Scope(FirewallScope scope);
  HRESULT put_IpVersion(FirewallIpVersion ipVersion);
  HRESULT put_Enabled(bool enabled);

  const std::wstring& processImageFileName() const { return processImageFileName_; }
  const std::wstring& name() const { return name_; }
  FirewallScope scope() const { return scope_; }
  FirewallIpVersion ipVersion() const { return ipVersion_; }
  HRESULT get_Enabled(bool* enabled) const;

 private:
  friend class FirewallAuthorizedApplications;
  std::wstring processImageFileName_;
  std::wstring name_;
  FirewallScope scope_ = FirewallScope::All;
  FirewallIpVersion ipVersion_ = FirewallIpVersion::Any;
  bool enabled_ = true;
};

class FirewallAuthorizedApplications {
 public:
  // The entry of the image path; a failure result (file not found) when there is none.
  HRESULT Item(const std::wstring& processImageFileName,
               std::unique_ptr<FirewallAuthorizedApplication>* application) const;
  // Stores the entry, replacing one of the same image path.
  HRESULT Add(const FirewallAuthorizedApplication& application);

 private:
  friend class FirewallProfile;
  explicit FirewallAuthorizedApplications(std::wstring keyPath) : keyPath_(std::move(keyPath)) {}
  std::wstring keyPath_;
};

class FirewallProfile {
 public:
  HRESULT get_AuthorizedApplications(
      std::unique_ptr<FirewallAuthorizedApplications>* applications) const;

 private:
  friend class FirewallPolicy;
  explicit FirewallProfile(std::wstring keyPath) : keyPath_(std::move(keyPath)) {}
  std::wstring keyPath_;
};

class FirewallPolicy {
 public:
  HRESULT get_CurrentProfile(std::unique_ptr<FirewallProfile>* profile) const;

 private:
  friend class FirewallManager;
  FirewallPolicy() = default;
};

class FirewallManager {
 public:
  // CoCreateInstance of the manager.
  static HRESULT Create(std::unique_ptr<FirewallManager>* manager);
  HRESULT get_LocalPolicy(std::unique_ptr<FirewallPolicy>* policy) const;

 private:
  FirewallManager() = default;
};

}  // namespace platform
