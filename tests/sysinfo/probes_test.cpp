/*
 * Checks the probes that describe the machine: system name, language, screen, file search, network
 * adapters, processor and file system ids. Pure parsers are fed fixed text, while the probes of
 * the real machine are compared with a second reading of the same source, such as os-release or
 * /sys/class/net. Tests that depend on environment variables change them through a scoped helper
 * that puts the old values back, since the environment belongs to the whole process and later
 * tests would otherwise see the changes.
 */
#include "sysinfo/probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/system_probes.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

// Sets or unsets environment variables for one scope.
class ScopedEnvironment {
 public:
  // A null value unsets the variable. The old value is copied before the change, because the
  // pointer from getenv may not survive setenv.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores in reverse so that the oldest value wins when a name was set twice: with x changed to
  // a and then b, undoing gives a, then x.
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  // An empty optional means the variable was not set, which differs from set but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Covers double, single and no quotes, a last line without newline, and escaped quotes inside the
// value. The key must begin its line, so the commented-out one yields empty text.
TEST(OsName, PrettyNameOfOsRelease) {
  EXPECT_EQ(platform::ParseOsReleasePrettyName(
                "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(platform::ParseOsReleasePrettyName("PRETTY_NAME='Arch Linux'"), "Arch Linux");
  EXPECT_EQ(platform::ParseOsReleasePrettyName("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(platform::ParseOsReleasePrettyName("PRETTY_NAME=\"Say \\\"hi\\\"\""), "Say \"hi\"");
  EXPECT_EQ(platform::ParseOsReleasePrettyName("NAME=\"Debian\"\n# PRETTY_NAME=\"no\"\n"), "");
}

// Builds the expected name in the order the probe must follow: the first file with a pretty name,
// then Linux and the kernel release.
TEST(OsName, ThisMachine) {
  std::string expected;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    expected = platform::ParseOsReleasePrettyName(test_support::ReadFile(path));
    if (!expected.empty()) break;
  }
  if (expected.empty()) {
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    expected = std::string("Linux ") + system.release;
  }
  EXPECT_EQ(sysinfo::GetOsName(), expected);
  EXPECT_EQ(sysinfo::IsWow64(), false) << "the tests are a 64-bit build";
}

// An identifier holds the language in its low ten bits and the variant above them: 0x0c1b is
// language 0x1b, variant 3. That pair is not listed, so the hex number stands in for both halves
// of the name.
TEST(LocaleName, SpecialAndListedIdentifiers) {
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0409), "English_United States");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0804), "Chinese_PRC");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0000), "Neutral_Neutral");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0400), "Default_Default");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0c1b), "0x0c1b_0x0c1b");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x0414), "Norwegian_Norway (Bokm?l)");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x042f), "Macedonian (FYROM)_Macedonian (FYROM)");
  EXPECT_EQ(sysinfo::LocaleNameForLangId(0x500a), "Spanish_Puerto Rico");
}

// Every identifier a locale name can map to has a name, and together they reach all 141 names.
TEST(LocaleName, LocaleTableCoversEveryNamedIdentifier) {
  // A set, because several locale names may share one identifier; the final count is of distinct
  // identifiers.
  std::set<platform::LangId> reached;
  for (const platform::LocaleLangId& entry : platform::LocaleLangIdTable()) {
    EXPECT_EQ(platform::LangIdFromLocaleName(entry.localeName), entry.langId) << entry.localeName;
    const std::string name = sysinfo::LocaleNameForLangId(entry.langId);
    // Searching from position 0 only makes this a prefix test. A name starting with 0x would be
    // the fallback for unlisted identifiers.
    EXPECT_NE(name.rfind("0x", 0), 0u) << entry.localeName;
    reached.insert(entry.langId);
  }
  EXPECT_EQ(reached.size(), 141u);
}

// The encoding is dropped, and case and the choice of dash or underscore do not matter. A bare
// language or an unknown country falls back to the language's default, so de_XX gives the same as
// de. A modifier counts only where it selects another variant: @latin turns 0x0c1a into 0x081a,
// @euro changes nothing. Unknown languages and empty text give 0.
TEST(LocaleName, LocaleNamesToIdentifiers) {
  const struct {
    const char* locale;
    platform::LangId langId;
  } cases[] = {
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.Big5", 0x0404},
      {"zh", 0x0804},          {"en_US.UTF-8", 0x0409},
      {"en", 0x0409},          {"en_GB", 0x0809},
      {"pt_BR", 0x0416},       {"pt-br", 0x0416},
      {"pt", 0x0416},          {"de", 0x0407},
      {"de_DE@euro", 0x0407},  {"de_XX", 0x0407},
      {"sr_RS", 0x0c1a},       {"sr_RS@latin", 0x081a},
      {"es_ES", 0x0c0a},       {"C", 0x0409},
      {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
      {"xx_YY", 0x0000},       {"", 0x0000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::LangIdFromLocaleName(c.locale), c.langId) << '"' << c.locale << '"';
}

// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and empty values are passed over. Only the
// first entry of LANGUAGE is used: with :fr_FR it is empty, so LANG decides and French is not
// tried. C in LC_ALL is a real choice and hides the Chinese LANG. With nothing set the answer is
// United States English.
TEST(LocaleName, EnvironmentPrecedence) {
  const struct {
    const char *language, *lcAll, *lcMessages, *lang;
    const char* expected;
  } cases[] = {
      {"de_DE:fr_FR", "ja_JP.UTF-8", "ru_RU", "it_IT", "German_Germany"},
      {"", "ja_JP.UTF-8", "ru_RU", "it_IT", "Japanese_Japan"},
      {nullptr, "", "ru_RU.UTF-8", "it_IT", "Russian_Russia"},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "Portuguese_Brazil"},
      {":fr_FR", nullptr, nullptr, "it_IT", "Italian_Italy"},
      {nullptr, "C", nullptr, "zh_CN", "English_United States"},
      {nullptr, nullptr, nullptr, nullptr, "English_United States"},
  };
  for (const auto& c : cases) {
    // Each row sets or unsets all four variables, so the settings of the user running the tests
    // cannot leak in.
    ScopedEnvironment environment;
    environment.set("LANGUAGE", c.language);
    environment.set("LC_ALL", c.lcAll);
    environment.set("LC_MESSAGES", c.lcMessages);
    environment.set("LANG", c.lang);
    EXPECT_EQ(sysinfo::GetSystemLocaleName(), c.expected) << c.expected;
  }
}

TEST(ScreenResolution, WithoutDisplay) {
  ScopedEnvironment environment;
  environment.set("DISPLAY", nullptr);
  // Starting at -1 shows that the probe writes the zeros itself.
  int width = -1, height = -1;
  EXPECT_EQ(sysinfo::GetScreenResolution(width, height), 1.0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

// The copy in the top folder must be ignored although it would be met first. Finding other.txt in
// b shows that the search goes on to sibling folders after a has yielded nothing.
TEST(FindFileInSubfolders, DepthFirstAndNotInTheTopFolder) {
  test_support::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("a/deep/deeper"));
  fs::create_directories(dir.file("b"));
  test_support::WriteFile(dir.file("target.txt"), "top");
  test_support::WriteFile(dir.file("a/deep/deeper/target.txt"), "deep");
  test_support::WriteFile(dir.file("b/other.txt"), "");
  // A link back to the top folder. Following it would reach the top copy as loop/target.txt and
  // could descend without end.
  fs::create_directory_symlink(dir.path(), dir.file("loop"));
  const std::wstring top = platform::FromUtf8(dir.path() + "/");
  EXPECT_EQ(sysinfo::FindFileInSubfolders(top, L"target.txt"),
            platform::FromUtf8(dir.file("a/deep/deeper/target.txt")));
  EXPECT_EQ(sysinfo::FindFileInSubfolders(top, L"other.txt"),
            platform::FromUtf8(dir.file("b/other.txt")));
  EXPECT_EQ(sysinfo::FindFileInSubfolders(top, L"missing.txt"), L"");
  // A start folder that does not exist gives empty text, not an exception.
  EXPECT_EQ(sysinfo::FindFileInSubfolders(platform::FromUtf8(dir.file("none/")), L"x"), L"");
}

// Comparing two sets catches both missing and invented adapters; the insert check catches
// duplicates, which a set would hide.
TEST(MachineProbes, NetworkInterfacesMatchTheSystemList) {
  std::set<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net"))
    listed.insert(entry.path().filename().string());
  std::set<std::string> found;
  for (const platform::NetworkInterface& interface : platform::ListNetworkInterfaces()) {
    EXPECT_TRUE(found.insert(interface.name).second) << "listed twice: " << interface.name;
    const std::string sysfs = "/sys/class/net/" + interface.name;
    struct stat status {};
    // The kernel marks a wireless adapter by a wireless or phy80211 entry in its folder, and
    // either is enough.
    EXPECT_EQ(interface.wireless, stat((sysfs + "/wireless").c_str(), &status) == 0 ||
                                      stat((sysfs + "/phy80211").c_str(), &status) == 0);
    if (interface.name == "lo") {
      EXPECT_FALSE(interface.onPciBus);
      EXPECT_EQ(interface.hardwareAddress.size(), 6u);
    }
  }
  EXPECT_EQ(found, listed);
}

TEST(MachineProbes, ProcessorAndFileSystemIds) {
#if defined(__x86_64__) || defined(__i386__)
  std::uint32_t eax = 0, edx = 0;
  ASSERT_TRUE(platform::CpuidLeaf1(&eax, &edx));
  EXPECT_NE(eax, 0u);  // family/model/stepping
#endif
  // Two reads must agree, since an id that changed between calls could not identify anything.
  std::uint32_t id = 0, again = 0;
  ASSERT_TRUE(platform::FileSystemId(platform::SystemFolder(), &id));
  ASSERT_TRUE(platform::FileSystemId(platform::SystemFolder(), &again));
  EXPECT_EQ(id, again);
  EXPECT_FALSE(platform::FileSystemId("/no/such/folder", &id));
}

}  // namespace
