// Settings from the environment: honoured for tests and demonstrations, ignored - and removed -
// when root runs for a user who could have chosen them (sudo -E, env_keep).
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/paths.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

// A value for each kind of setting, and variables that are not settings.
const ScopedEnvironment::Setting kSettings[] = {
    {"LUMAREST_SYSTEM_ROOT", "/home/mallory/root"},
    {"TMPDIR", "/home/mallory/tmp"},
    {"SSL_CERT_FILE", "/home/mallory/ca.pem"},
    {"SSL_CERT_DIR", "/home/mallory/certs"},
    {"INSTALLER_SERVICE_BASE", "http://mallory.example/"},
    {"LUMAREST_INSTALLER_PASS_MS", "1"},
};

TEST(Settings, NamesOfSettings) {
  // Covers both the names matched exactly and those recognised by the way they begin.
  for (const char* name :
       {"LUMAREST_SYSTEM_ROOT", "TMPDIR", "SSL_CERT_FILE", "SSL_CERT_DIR",
        "INSTALLER_EXCEPTION_URL", "LUMAREST_INSTALLER_WAIT_PASSES", "LUMAREST_DEMO_MESSAGE_BOXES"})
    EXPECT_TRUE(platform::IsSettingName(name)) << name;
  // TMPDIRX shows that TMPDIR is matched whole, INSTALLER_ that a bare prefix is not a setting,
  // and MY_INSTALLER_X that the prefix must come first. PKEXEC_UID and SUDO_UID tell whether the
  // run is elevated, so they must not be removed as settings.
  for (const char* name : {"PATH", "HOME", "DISPLAY", "XAUTHORITY", "PKEXEC_UID", "SUDO_UID",
                           "TMPDIRX", "LANG", "INSTALLER_", "MY_INSTALLER_X"})
    EXPECT_FALSE(platform::IsSettingName(name)) << name;
}

// Every setting set, as a user's sudo -E would pass them, and the process not (yet) elevated.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Being elevated takes root as the effective user as well as one of the uid variables, and a
    // test can set only the variables.
    if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("an elevated run needs root");
  }
  // The entries are listed one by one because an initializer_list cannot be made from an array, so
  // a setting added to kSettings has to be added here too. The uid variables are unset so that
  // running the tests through sudo does not start them elevated.
  ScopedEnvironment values_{kSettings[0],
                            kSettings[1],
                            kSettings[2],
                            kSettings[3],
                            kSettings[4],
                            kSettings[5],
                            {"PKEXEC_UID", std::nullopt},
                            {"SUDO_UID", std::nullopt}};
};

TEST_F(SettingsTest, HonouredUnlessRootRunsForAUser) {
  EXPECT_FALSE(platform::IsElevated());
  for (const auto& [name, value] : kSettings) EXPECT_EQ(platform::EnvironmentSetting(name), *value);
  EXPECT_EQ(platform::SystemRoot(), "/home/mallory/root");

  for (const char* uidVariable : {"PKEXEC_UID", "SUDO_UID"}) {
    SCOPED_TRACE(uidVariable);
    // Lives for one pass of the loop, so each variable is shown to be enough without the other.
    ScopedEnvironment elevated({{uidVariable, "65534"}});
    EXPECT_TRUE(platform::IsElevated());
    for (const auto& [name, value] : kSettings) EXPECT_EQ(platform::EnvironmentSetting(name), "");
    EXPECT_EQ(platform::SystemRoot(), "");
    // With the system root ignored, paths fall back to the real system's locations.
    EXPECT_EQ(platform::MachineHivePath(), "/var/lib/lumarest/registry/machine.hive");
    EXPECT_EQ(platform::GetProgramFilesFolder(), L"/opt");
  }
}

TEST_F(SettingsTest, AnElevatedRunRemovesThemFromItsEnvironment) {
  // A variable that is not a setting, to show that the removal leaves others alone.
  ScopedEnvironment display({{"DISPLAY", ":5"}});
  // Not elevated yet, so nothing is removed and TMPDIR is still there afterwards.
  EXPECT_TRUE(platform::RemoveSettingsWhenElevated().empty());
  EXPECT_NE(getenv("TMPDIR"), nullptr);

  ScopedEnvironment elevated({{"SUDO_UID", "65534"}});
  std::vector<std::string> removed = platform::RemoveSettingsWhenElevated();
  // Sorted because the order in which the names are returned is not part of the check.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"INSTALLER_SERVICE_BASE",
                                               "LUMAREST_INSTALLER_PASS_MS", "LUMAREST_SYSTEM_ROOT",
                                               "SSL_CERT_DIR", "SSL_CERT_FILE", "TMPDIR"}));
  // The variables are really gone from the process, so child processes do not inherit them either.
  // The fixture puts the earlier values back when it is destroyed.
  for (const auto& [name, value] : kSettings) EXPECT_EQ(getenv(name), nullptr) << name;
  EXPECT_STREQ(getenv("DISPLAY"), ":5");
  EXPECT_STREQ(getenv("SUDO_UID"), "65534");
}

TEST(Settings, TestsActingElevatedInsideARedirectedSystemKeepThem) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("an elevated run needs root");
  {
    // The redirection is made from inside the test, so it holds even though the process counts as
    // elevated.
    test_support::RedirectedSystem system;
    ScopedEnvironment elevated({{"PKEXEC_UID", "65534"}});
    EXPECT_EQ(platform::SystemRoot(), system.root());
    EXPECT_TRUE(platform::RemoveSettingsWhenElevated().empty());
    EXPECT_EQ(platform::SystemRoot(), system.root());
  }
  // Outside the block the redirected system is gone. The same variable set through the environment
  // alone is now ignored.
  ScopedEnvironment elevated({{"PKEXEC_UID", "65534"}, {"LUMAREST_SYSTEM_ROOT", "/somewhere"}});
  EXPECT_EQ(platform::SystemRoot(), "");
}

}  // namespace
