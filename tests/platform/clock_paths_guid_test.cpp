/*
 * Checks the platform layer's clock, paths and GUIDs. The path tests that change environment
 * variables first create a RedirectedSystem, which supplies a scratch root and restores the
 * variables at its end. Folder functions return wide strings, which most path checks convert with
 * ToNativePath before comparing them with narrow ones. Some expectations depend on whether the
 * tests run as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

TEST(Clock, TickCountFollowsSleeps) {
  const std::uint32_t before = platform::GetTickCount();
  platform::SleepMs(50);
  // Unsigned subtraction works modulo 2^32: from 4294967290 to 50 gives 56.
  const std::uint32_t elapsed = platform::GetTickCount() - before;  // wraps correctly
  EXPECT_GE(elapsed, 50u);
  // The wide upper bound leaves room for a busy machine while still catching a wrong unit.
  EXPECT_LT(elapsed, 5000u);
}

TEST(Clock, LocalTimeIsInRange) {
  const platform::LocalTime now = platform::GetLocalTime();
  // A year counted from 1900, as in tm_year, would fail here.
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}

TEST(Paths, RedirectedSystemLocationsLiveUnderTheRoot) {
  test_support::RedirectedSystem system;
  const std::string& root = system.root();
  EXPECT_EQ(platform::SystemRoot(), root);
  EXPECT_EQ(platform::MachineHivePath(), root + "/var/lib/lumarest/registry/machine.hive");
  EXPECT_EQ(platform::UserHivePath(), root + "/home/config/lumarest/registry/user.hive");
  EXPECT_EQ(platform::ToNativePath(platform::GetProgramFilesFolder()), root + "/opt");
  EXPECT_EQ(platform::ToNativePath(platform::GetTempFolder()),
            root + (geteuid() == 0 ? "/var/lib/lumarest/tmp/" : "/tmp/"));
  EXPECT_TRUE(platform::DirectoryExists(platform::GetTempFolder()));
  EXPECT_TRUE(platform::DirectoryExists(platform::GetProgramFilesFolder()));
}

// Root's temporary folder is its own, as Windows gives every user one: no other user can make it
// first or change it, so nothing they leave in the shared /tmp reaches root's work folders.
TEST(Paths, RootsTemporaryFolderIsPrivateToRoot) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("root's temporary folder needs root");
  // Each case prepares the data folder in its own way before the temporary folder is first asked
  // for. The lambdas capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*prepare)(const std::string& data);  // data: <root>/var/lib/lumarest
    bool accepted;
  } const cases[] = {
      {"made on first use", [](const std::string&) {}, true},
      {"root's, 0700", [](const std::string& data) { mkdir((data + "/tmp").c_str(), 0700); }, true},
      {"made first by another user",
       [](const std::string& data) {
         mkdir((data + "/tmp").c_str(), 0700);
         chown((data + "/tmp").c_str(), 65534, 65534);
       },
       false},
      {"root's but open to everyone",
       [](const std::string& data) {
         mkdir((data + "/tmp").c_str(), 0700);
         // mkdir's mode is cut down by the umask, so chmod is needed to really open the folder to
         // everyone.
         chmod((data + "/tmp").c_str(), 01777);
       },
       false},
      {"under a folder others can write",
       [](const std::string& data) { chmod(data.c_str(), 0777); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so a folder left by one cannot decide the next.
    test_support::RedirectedSystem system;
    const std::string data = system.root() + "/var/lib/lumarest";
    std::filesystem::create_directories(data);
    c.prepare(data);
    const std::string temp = platform::ToNativePath(platform::GetTempFolder());
    if (!c.accepted) {
      // Refusal shows as an empty path; falling back to the shared /tmp would fail here.
      EXPECT_EQ(temp, "");
      continue;
    }
    EXPECT_EQ(temp, data + "/tmp/");
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link to a private folder would not pass for
    // one.
    ASSERT_EQ(lstat((data + "/tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

TEST(Paths, TempFolderIsCanonicalWithTrailingSeparator) {
  test_support::RedirectedSystem system;
  const std::string real = system.root() + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), (system.root() + "/link").c_str()), 0);
  // The path goes through link to real, up to the root, through link again and ends in "."; the
  // result has to be real with one slash.
  setenv("TMPDIR", (system.root() + "/link/../link/./").c_str(), 1);
  EXPECT_EQ(platform::ToNativePath(platform::GetTempFolder()), real + "/");
}

TEST(Paths, UserHiveFollowsXdgConfigHomeWithoutRedirection) {
  test_support::RedirectedSystem system;  // restores the variables afterwards
  // Without this variable the locations are the real ones, so the expected paths below have no
  // scratch root in front.
  unsetenv(platform::kSystemRootVariable);
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(platform::UserHivePath(), "/somewhere/config/lumarest/registry/user.hive");
  EXPECT_EQ(platform::MachineHivePath(), "/var/lib/lumarest/registry/machine.hive");
  // A relative value is ignored, as the XDG specification asks, and the path then comes from HOME,
  // which is set to a known value for that.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(platform::UserHivePath(), "/home/someone/.config/lumarest/registry/user.hive");
  EXPECT_EQ(platform::GetProgramFilesFolder(), L"/opt");
}

TEST(Paths, ExecutableAndSeparators) {
  const std::wstring exe = platform::GetExecutablePath();
  EXPECT_TRUE(platform::FileExists(exe));
  // The folder comes without a trailing separator, unlike the temporary folder, and the comparison
  // ties this test to a binary named platform_tests.
  EXPECT_EQ(platform::GetExecutableFolder() + L"/platform_tests", exe);
  EXPECT_EQ(platform::NormalizeSeparators(L"C:\\a/b\\c"), L"C:/a/b/c");
}

TEST(Paths, CreateDirectoriesMakesParents) {
  test_support::TempDir dir;
  // Both a and the folder below it are missing, and the non-ASCII name also exercises the
  // conversion to native bytes.
  const std::wstring nested = platform::FromNativePath(dir.path()) + L"/a/\u4E2D/c";
  EXPECT_FALSE(platform::DirectoryExists(nested));
  EXPECT_TRUE(platform::CreateDirectories(nested));
  EXPECT_TRUE(platform::DirectoryExists(nested));
  // A directory does not count as a file.
  EXPECT_FALSE(platform::FileExists(nested));
}

TEST(Guid, RandomVersionFourGuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    platform::Guid guid{};
    ASSERT_TRUE(platform::CoCreateGuid(&guid));
    // The version is the top four bits of data3: 0x4ABC >> 12 is 4.
    EXPECT_EQ(guid.data3 >> 12, 4);
    // The variant is the top two bits, which must be 10: 0xA7 & 0xC0 is 0x80, so first bytes from
    // 0x80 to 0xBF pass.
    EXPECT_EQ(guid.data4[0] & 0xC0, 0x80);
    // The explicit length keeps zero bytes from ending the string early, and a repeated GUID would
    // leave the set below 100.
    seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_FALSE(platform::CoCreateGuid(nullptr));
}

}  // namespace
