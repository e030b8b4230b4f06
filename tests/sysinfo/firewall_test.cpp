/*
 * Checks how a program gets itself listed as an allowed application in the firewall policy,
 * through the return value, the exact console text and the entry left in the registry. Most tests
 * go through the fixture, which captures the output of one call and reads the stored entry back.
 * The last test calls the two inner steps directly and therefore has to initialise COM itself,
 * which the outer call otherwise does. COM calls must balance in each test, because the
 * initialisation belongs to the thread and would carry over into the next one.
 */
#include "sysinfo/firewall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"
#include "test_support.h"

namespace {

const std::wstring kApp = L"/opt/Lumarest/installer";
const std::wstring kListKey =
    std::wstring(platform::kFirewallPolicyKey) + L"\\StandardProfile\\AuthorizedApplications\\List";

class Firewall : public testing::Test {
 protected:
  // Captures only what this one call prints, so a second Run in the same test can be compared from
  // its first line.
  std::string Run(const std::wstring& path, int* result) {
    testing::internal::CaptureStdout();
    *result = sysinfo::AddFirewallException(path);
    return testing::internal::GetCapturedStdout();
  }
  // Gives empty text when the list key cannot be opened, so a test can also assert that nothing
  // was stored.
  std::wstring StoredEntry(const std::wstring& path) {
    platform::HKEY key = nullptr;
    std::wstring data;
    if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kListKey, platform::KEY_READ, &key) ==
        platform::kRegSuccess) {
      platform::RegGetString(key, path, &data);
      platform::RegCloseKey(key);
    }
    return data;
  }

  // gtest builds a new fixture for each test, so each gets its own instance; the first test relies
  // on finding no entry for kApp.
  test_support::RedirectedSystem system_;
};

// A missing entry is reported as disabled, then added. The second call finds it enabled and prints
// one line only.
TEST_F(Firewall, FirstStartAddsTheEntrySecondStartFindsItEnabled) {
  int result = -1;
  EXPECT_EQ(Run(kApp, &result),
            "Authorized application /opt/Lumarest/installer is disabled in the firewall.\n"
            "Authorized application /opt/Lumarest/installer is now enabled in the firewall.\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredEntry(kApp), L"0:2:Enabled:Lumarest_steup1.0.0.1");  // all scopes, any IP

  EXPECT_EQ(Run(kApp, &result),
            "Authorized application /opt/Lumarest/installer is enabled in the firewall.\n");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(platform::IsComInitialized()) << "COM left initialised";
}

// The old entry is replaced as a whole: scope, address field, state and rule name all change, not
// just the word Disabled.
TEST_F(Firewall, DisabledEntryGetsAnEnabledOne) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kListKey,
                                      platform::KEY_ALL_ACCESS, &key),
            platform::kRegSuccess);
  platform::RegSetString(key, kApp, L"1:0:Disabled:Old rule");
  platform::RegCloseKey(key);

  int result = -1;
  EXPECT_EQ(Run(kApp, &result),
            "Authorized application /opt/Lumarest/installer is disabled in the firewall.\n"
            "Authorized application /opt/Lumarest/installer is now enabled in the firewall.\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredEntry(kApp), L"0:2:Enabled:Lumarest_steup1.0.0.1");
}

TEST_F(Firewall, PolicyStoreThatCannotBeOpened) {
  // A machine hive that cannot be parsed is never overwritten, so no key can be made in it.
  std::filesystem::create_directories(
      std::filesystem::path(platform::MachineHivePath()).parent_path());
  test_support::WriteFile(platform::MachineHivePath(), "not a hive");
  platform::HKEY key = nullptr;
  // Asks the store itself for the error, so the expected text below follows whatever code the
  // unreadable hive produces.
  const long error = platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, L"SYSTEM",
                                               platform::KEY_ALL_ACCESS, &key);
  ASSERT_NE(error, platform::kRegSuccess);
  // 0x, eight digits and the closing zero take 11 of the 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx",
                platform::HResultBits(platform::HResultFromWin32(error)));

  // Starts at 0 so that the -1 below can only come from the call.
  int result = 0;
  // The failing step prints first, then its caller prints the same code again.
  EXPECT_EQ(Run(kApp, &result), std::string("get_LocalPolicy failed: ") + code +
                                    "\nWindowsFirewallInitialize failed: " + code + "\n");
  EXPECT_EQ(result, -1);
}

TEST_F(Firewall, ThreadInitialisedInTheOtherModeStillAuthorises) {
  ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED), platform::S_OK);
  // A refused initialisation does not count, so it must not be paired with an uninitialise. If the
  // code under test paired its own refused call, the caller's COM would already be gone at the
  // check below.
  ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED),
            platform::RPC_E_CHANGED_MODE);
  int result = -1;
  const std::string output = Run(kApp, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(output.find("is now enabled"), std::string::npos) << output;
  // The caller's initialisation is untouched: one uninitialise ends it.
  EXPECT_TRUE(platform::IsComInitialized());
  platform::CoUninitialize();
  EXPECT_FALSE(platform::IsComInitialized());
}

TEST_F(Firewall, StepsPrintTheirFailures) {
  testing::internal::CaptureStdout();
  std::unique_ptr<platform::FirewallProfile> profile;
  // COM is not initialised on this thread yet, so creating the firewall object has to fail.
  EXPECT_EQ(sysinfo::WindowsFirewallInitialize(&profile), platform::CO_E_NOTINITIALIZED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CoCreateInstance failed: 0x800401f0\n");

  ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED), platform::S_OK);
  // S_FALSE means already initialised in the same mode. It still counts, which is why two
  // uninitialise calls end the test.
  ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED),
            platform::S_FALSE);
  ASSERT_EQ(sysinfo::WindowsFirewallInitialize(&profile), platform::S_OK);
  testing::internal::CaptureStdout();
  // The enabled check runs and prints before the path is rejected, hence the disabled line ahead
  // of each failure.
  EXPECT_EQ(sysinfo::AuthorizeApplication(*profile, L"relative/path", sysinfo::kFirewallRuleName),
            platform::E_INVALIDARG);
  // An empty rule name is reported as a failed string allocation.
  EXPECT_EQ(sysinfo::AuthorizeApplication(*profile, kApp, L""), platform::E_OUTOFMEMORY);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Authorized application relative/path is disabled in the firewall.\n"
            "put_ProcessImageFileName failed: 0x80070057\n"
            "Authorized application /opt/Lumarest/installer is disabled in the firewall.\n"
            "SysAllocString failed: 0x8007000e\n");
  // Stopping at the empty name must leave no half-made entry behind.
  EXPECT_EQ(StoredEntry(kApp), L"");
  platform::CoUninitialize();
  platform::CoUninitialize();
}

}  // namespace
