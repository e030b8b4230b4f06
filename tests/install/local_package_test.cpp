// A setup placed beside the installer replaces the download only when it is a regular file with
// one of the configured digests; the download path is left alone otherwise.
#include "install/local_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

// Each test gets fresh folders holding a candidate setup and a partial download with different
// contents, so reading the download back shows whether Take replaced it.
class LocalPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteFile(beside_.file("tool1.0.exe"), "setup bytes");
    digest_ = test_support::Md5Sum(beside_.file("tool1.0.exe"));
    test_support::WriteFile(download_, "partial download");
  }
  bool Take(const std::wstring& md5, const std::wstring& md5Extra = L"",
            const std::wstring& name = L"tool1.0.exe") {
    return TakeLocalPackage(Wide(beside_.path()), name, md5, md5Extra, Wide(download_));
  }
  // Widens byte by byte without decoding, which is right only for ASCII text such as hex digests
  // and plain paths.
  static std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }
  std::wstring Digest() const { return Wide(digest_); }

  // Declared before download_, whose initializer calls work_.file(); members are initialized in
  // declaration order.
  test_support::TempDir beside_, work_;
  std::string download_ = work_.file("tool1.0.exe");
  std::string digest_;
};

TEST_F(LocalPackage, TakenWithEitherConfiguredDigest) {
  ASSERT_TRUE(Take(Digest()));
  EXPECT_EQ(test_support::ReadFile(download_), "setup bytes");
  // The first Take left "setup bytes" here; without this reset the second content check would pass
  // even if nothing were copied.
  test_support::WriteFile(download_, "partial download");
  // The main digest is wrong here, so only md5Extra can match.
  ASSERT_TRUE(Take(L"0123456789abcdef0123456789abcdef", Digest()));
  EXPECT_EQ(test_support::ReadFile(download_), "setup bytes");
  EXPECT_FALSE(std::filesystem::exists(download_ + ".local"));
}

TEST_F(LocalPackage, LeftAloneWhenNotTheConfiguredFile) {
  const std::string other = beside_.file("other.exe");
  // Same bytes as the real setup, so the link's target has the right digest and only being a link
  // can get it refused.
  test_support::WriteFile(other, "setup bytes");
  symlink(other.c_str(), beside_.file("link1.0.exe").c_str());
  std::filesystem::create_directory(beside_.file("folder1.0.exe"));
  // A FIFO has no writer here, so a plain blocking open for reading would hang the test.
  mkfifo(beside_.file("fifo1.0.exe").c_str(), 0600);
  std::wstring upperCase = Digest();
  for (wchar_t& digit : upperCase) digit = static_cast<wchar_t>(std::towupper(digit));
  const struct {
    const char* what;
    std::wstring md5, name;
  } cases[] = {
      {"another digest", L"0123456789abcdef0123456789abcdef", L"tool1.0.exe"},
      {"the digest in upper case", upperCase, L"tool1.0.exe"},
      {"no such file", Digest(), L"missing1.0.exe"},
      {"a symbolic link", Digest(), L"link1.0.exe"},
      {"a folder", Digest(), L"folder1.0.exe"},
      {"a FIFO", Digest(), L"fifo1.0.exe"},
      {"a path, not a name", Digest(), L"../tool1.0.exe"},
      {"no name", Digest(), L""},
  };
  // The cases share one download that is never rewritten, so one wrongly accepted makes the
  // content checks of later cases fail too.
  for (const auto& c : cases) {
    EXPECT_FALSE(Take(c.md5, L"", c.name)) << c.what;
    EXPECT_EQ(test_support::ReadFile(download_), "partial download") << c.what;
    EXPECT_FALSE(std::filesystem::exists(download_ + ".local")) << c.what;
  }
}

}  // namespace
