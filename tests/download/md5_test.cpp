#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "download/download_impl.h"
#include "download_test_support.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

using download_test::LogRecorder;
using download_test::Wide;

constexpr const wchar_t* kAbcDigest = L"900150983cd24fb0d6963f7d28e17f72";
constexpr const wchar_t* kNothingDigest = L"d41d8cd98f00b204e9800998ecf8427e";

TEST(CheckMd5, ComparesTheLowercaseDigestExactlyWithBothDigests) {
  test_support::TempDir dir;
  const std::string file = dir.file("setup.exe");
  test_support::WriteFile(file, "abc");
  struct Case {
    const wchar_t* expected;
    const wchar_t* alternative;
    int result;
  } cases[] = {
      {kAbcDigest, L"", 1},
      {L"0123456789abcdef0123456789abcdef", kAbcDigest, 1},
      {L"900150983CD24FB0D6963F7D28E17F72", L"", 0},  // upper case never matches
      {L"0123456789abcdef0123456789abcdef", L"", 0},  // an empty alternative matches nothing
      {L"", L"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(file), c.expected, c.alternative, L"2.4.1.0"), c.result)
        << "expected " << platform::ToNativePath(c.expected);
  }
}

TEST(CheckMd5, LeavesTheVersionAndDigestBesideTheFileAndLogsThem) {
  LogRecorder log;
  test_support::TempDir dir;
  const std::string file = dir.file("a.exe");
  test_support::WriteFile(file, "");
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(file), kNothingDigest, L"", L"1.2.3"), 1);
  EXPECT_EQ(test_support::ReadFile(file + ".db"), "1.2.3###d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(log.count(" checkMD5 ok1: 0 , 0"), 1);
  EXPECT_EQ(log.count(" MD5 hash of file " + file + " is d41d8cd98f00b204e9800998ecf8427e"), 1);
  // No version stamp in a plain file.
  EXPECT_EQ(log.count(" Version of file " + file + " is "), 1);

  // A later check replaces the record, whatever it held.
  test_support::WriteFile(file, "abc");
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(file), L"", L"", L"9"), 0);
  EXPECT_EQ(test_support::ReadFile(file + ".db"), "9###900150983cd24fb0d6963f7d28e17f72");
}

// Files bigger than one read piece (and not a multiple of it) hash as a whole.
TEST(CheckMd5, HashesFilesLargerThanOneReadPiece) {
  LogRecorder log;
  test_support::TempDir dir;
  const std::string file = dir.file("big.exe");
  std::string content;
  for (int i = 0; content.size() < (3u << 20) + 7; ++i) content += std::to_string(i) + ",";
  test_support::WriteFile(file, content);
  const std::string command = "md5sum '" + file + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char digest[33] = {};
  ASSERT_EQ(std::fread(digest, 1, 32, pipe), 32u);
  pclose(pipe);
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(file), Wide(digest), L"", L"1"), 1);
  EXPECT_EQ(log.count(" checkMD5 ok1: " + std::to_string(content.size()) + " , 0"), 1);
}

TEST(CheckMd5, FilesThatCannotBeReadGiveWindowsErrorCodesAndNoRecord) {
  LogRecorder log;
  test_support::TempDir dir;
  const std::string missing = dir.file("missing.exe");
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(missing), kAbcDigest, L"", L"1"), 2);
  EXPECT_FALSE(platform::FileExists(Wide(missing + ".db")));
  EXPECT_EQ(log.count(" [Error] : Error opening file " + missing + " ErrorCode 2"), 1);

  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(dir.file("nofolder/setup.exe")), L"", L"", L"1"), 2);
  test_support::WriteFile(dir.file("plain"), "x");
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(dir.file("plain/setup.exe")), L"", L"", L"1"), 3);
  EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(dir.path()), L"", L"", L"1"), 5);  // a folder

  if (geteuid() != 0) {  // root reads anything
    const std::string locked = dir.file("locked.exe");
    test_support::WriteFile(locked, "abc");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(CDownLoadImpl().checkMD5(Wide(locked), kAbcDigest, L"", L"1"), 5);
  }
}

}  // namespace
