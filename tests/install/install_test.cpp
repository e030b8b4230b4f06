// Working files and folders, and starting the installed product as the invoking user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/configure.h"
#include "install/product_launch.h"
#include "install/work_files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

// Checks how a configuration turns into file and folder names, how the work folder is made and
// emptied, and how the installed product is started. The naming and folder tests build a
// configuration in memory and mark it loaded by hand, because an unloaded one gives an empty
// download name. Tests that reach the temporary folder redirect the system root first and keep
// that redirection alive until their last check. The launch tests share a fixture whose script
// reports through a file, so they start the product first and then wait for that file.
std::unique_ptr<CConfigure> Config(const std::wstring& url, const std::wstring& version,
                                   const std::wstring& name = L"Tool") {
  auto config = std::make_unique<CConfigure>(188, 1033, 127);
  config->loadState = CConfigure::kLoaded;
  config->Download_url = url;
  config->Software_version = version;
  config->Software_name = name;
  return config;
}

TEST(WorkFiles, NamesFromTheConfiguration) {
  struct Case {
    const wchar_t* url;
    const wchar_t* stem;
    const wchar_t* file;
  };
  // The version goes in front of the last extension, so a.b.exe becomes a.b1.0.0.0.exe, while the
  // stem is cut at the first dot and is just a. Without a slash in the address, or without a dot
  // after the last slash, the stem falls back to Software_name, here Tool. The file name still
  // comes from the address and gets .exe when it has no extension.
  for (const Case& c : {Case{L"https://h/d/tool_x.exe", L"tool_x", L"tool_x1.0.0.0.exe"},
                        Case{L"tool_x.exe", L"Tool", L"tool_x1.0.0.0.exe"},
                        Case{L"https://h/d/tool", L"Tool", L"tool1.0.0.0.exe"},
                        Case{L"https://h/d/a.b.exe", L"a", L"a.b1.0.0.0.exe"}}) {
    SCOPED_TRACE(platform::ToUtf8(c.url));
    auto config = Config(c.url, L"1.0.0.0");
    EXPECT_EQ(GetProductStem(*config), c.stem);
    EXPECT_EQ(GetDownloadFileName(*config), c.file);
  }
  // An address alone is not enough: until the configuration is loaded the download name stays
  // empty, although Download_url is set.
  auto unloaded = Config(L"https://h/tool.exe", L"1");
  unloaded->loadState = CConfigure::kNotLoaded;
  EXPECT_EQ(GetDownloadFileName(*unloaded), L"");
  // Side files append their ending to the whole name, so .exe stays in the middle and both sit
  // next to the download.
  EXPECT_EQ(TaskFilePath(L"/w/f.exe"), L"/w/f.exe.xml");
  EXPECT_EQ(CheckRecordPath(L"/w/f.exe"), L"/w/f.exe.db");
}

TEST(WorkFiles, ServerNamesNeverLeadOutOfTheirFolder) {
  for (const wchar_t* hostile :
       {L"..", L".", L"", L"a/../../etc", L"x\\..\\y", L"a\nb", L"Studio\" /LOG=\"/etc/x"}) {
    const std::wstring safe = SafePathComponent(hostile);
    EXPECT_EQ(safe.find_first_of(L"/\\\n\""), std::wstring::npos);
    // The names . and .. hold none of the characters searched for above, so they need checks of
    // their own. An empty result would be as bad, since joining it to a folder gives the folder
    // itself.
    EXPECT_NE(safe, L"..");
    EXPECT_NE(safe, L".");
    EXPECT_FALSE(safe.empty());
  }
  EXPECT_EQ(SafePathComponent(L"Lumarest Studio"), L"Lumarest Studio");
  // A quotation mark would end the quoted folder of the setup's command line.
  EXPECT_EQ(SafePathComponent(L"Lumarest \"Pro\""), L"Lumarest _Pro_");
  // The length is passed because a plain literal would end at the NUL, and only the a before it
  // would reach the function.
  EXPECT_EQ(SafePathComponent(std::wstring(L"a\0b", 3)), L"a_b");
  // All three fields try to climb out at once. The version matters too, as it becomes part of the
  // download name and brings its own slashes.
  auto config = Config(L"https://h/..%2f/..", L"/../../x", L"../..");
  EXPECT_EQ(GetDownloadFileName(*config).find(L'/'), std::wstring::npos);
  // The last part of the address is .., which has nothing before its first dot; the stem must
  // still be a usable folder name.
  EXPECT_EQ(GetProductStem(*config), L"_");
  test_support::RedirectedSystem system;
  std::wstring folder, name, url;
  ASSERT_TRUE(GetProductPaths(*config, &folder, &name, &url));
  // Only the slash is replaced. The dots may stay, because .._.. is an ordinary name and no longer
  // a step to the parent.
  EXPECT_EQ(name, L".._..");
  // This folder comes without a closing slash, unlike the one PrepareWorkDir returns.
  // GetTempFolder already ends in a slash, so the parts are joined directly.
  EXPECT_EQ(folder, platform::GetTempFolder() + L"_");
}

TEST(WorkFiles, FoldersUnderTheTemporaryFolder) {
  test_support::RedirectedSystem system;
  auto config = Config(L"https://h/d/tool_x.exe", L"1.0.0.0");
  std::wstring workDir;
  ASSERT_TRUE(PrepareWorkDir(*config, &workDir));
  EXPECT_EQ(workDir, platform::GetTempFolder() + L"tool_x/");
  EXPECT_TRUE(PrepareWorkDir(*config, &workDir));  // already there
  const std::string download = platform::ToNativePath(DownloadPath(workDir, *config));
  // One file of each kind is laid out so that the checks below can tell them apart: clearAppData
  // removes the download and its .xml task file but keeps the .db check record.
  for (const std::string& file : {download, download + ".xml", download + ".db"})
    test_support::WriteFile(file, "x");
  clearAppData(*config);
  EXPECT_FALSE(std::filesystem::exists(download));
  EXPECT_FALSE(std::filesystem::exists(download + ".xml"));
  EXPECT_TRUE(std::filesystem::exists(download + ".db"));
  // Without a loaded configuration the download path is the folder itself: it stays.
  config->loadState = CConfigure::kNotLoaded;
  clearAppData(*config);
  EXPECT_TRUE(std::filesystem::is_directory(platform::ToNativePath(workDir)));
  std::wstring ignored;
  // Without a loaded configuration there are no paths to give. One string can serve for all three
  // results because none of them is read.
  EXPECT_FALSE(GetProductPaths(*config, &ignored, &ignored, &ignored));
}

// Another user who makes the work folder in the shared /tmp first cannot block root's runs:
// root's work folders live in its own temporary folder.
TEST(WorkFiles, AnotherUsersFolderInTheSharedTmpDoesNotBlockRoot) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("root's temporary folder needs root");
  test_support::RedirectedSystem system;
  const std::string theirs = system.root() + "/tmp/tool_x";
  std::filesystem::create_directories(theirs);
  // The mode is set explicitly, since the umask would take the write bits from a folder made with
  // default rights. 01777 lets everyone create entries but only owners remove them, as in a real
  // /tmp.
  chmod((system.root() + "/tmp").c_str(), 01777);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  auto config = Config(L"https://h/d/tool_x.exe", L"1.0.0.0");
  std::wstring workDir;
  ASSERT_TRUE(PrepareWorkDir(*config, &workDir));
  // The whole path is compared, so a folder that merely got another name inside the shared /tmp
  // would fail here.
  EXPECT_EQ(platform::ToNativePath(workDir), system.root() + "/var/lib/lumarest/tmp/tool_x/");
  struct stat info {};
  ASSERT_EQ(stat(platform::ToNativePath(workDir).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST(WorkFiles, InstallationFolderFromThePathEdit) {
  // Backslashes become slashes and the product name is added as a last folder. When the path
  // already ends in that name, as in the next check, it is not added twice.
  EXPECT_EQ(GetInstallDir(L"D:\\Apps", L"Tool"), L"D:/Apps/Tool");
  EXPECT_EQ(GetInstallDir(L"/opt/Apps/Tool", L"Tool"), L"/opt/Apps/Tool");
  EXPECT_EQ(GetInstallDir(L"/opt/Orvane", L"Lumarest Studio"), L"/opt/Orvane/Lumarest Studio");
}

// The product starts in its own folder, as the invoking user (PKEXEC_UID or SUDO_UID) when there
// is one; its stand-in notes who it ran as and where.
class ProductLaunch : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the paths declared at the end of the
  // class are ready here.
  ProductLaunch() {
    std::filesystem::create_directories(product_);
    // The script writes to a .tmp file and renames it once complete. Ran() waits only for the
    // final name to appear, so it cannot read a note that holds the user id but not yet the
    // folder.
    test_support::WriteFile(script_, "#!/bin/sh\n{ id -u; pwd; } > \"" + ran_ + ".tmp\"\nmv \"" +
                                         ran_ + ".tmp\" \"" + ran_ + "\"\n");
    chmod(script_.c_str(), 0755);
  }
  // The product folder has a space in its name, so without quotes the command would break at
  // "product".
  static std::wstring Quoted(const std::string& program) {
    return L"\"" + platform::FromNativePath(program) + L"\"";
  }
  // What the stand-in noted: its user id and its working folder, one a line.
  std::string Ran() const {
    // The script runs as a process of its own and may finish after the start call has returned,
    // hence the polling. The deadline keeps a product that never starts from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ran_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return test_support::ReadFile(ran_);
  }

  // A test run that was itself started through sudo or pkexec carries these variables and would
  // launch the script as that user instead of the current one.
  test_support::ScopedUnsetEnvironment noInvokingUser_{{"PKEXEC_UID", "SUDO_UID"}};
  // The script writes its note here under the other user's id, so that user needs access to the
  // folder. It is declared before the paths below because their initialisers call it.
  test_support::FolderForOtherUser dir_;
  const std::string ran_ = dir_.file("ran");
  const std::string product_ = dir_.file("product dir");
  const std::string script_ = product_ + "/run";
};

TEST_F(ProductLaunch, StartsInItsFolder) {
  EXPECT_EQ(StartTargetMainExe(Quoted(script_)), 0);
  EXPECT_EQ(Ran(), std::to_string(getuid()) + "\n" + product_ + "\n");
  // A missing program must be reported by the start call itself, not by a child that fails later.
  EXPECT_EQ(StartTargetMainExe(Quoted(product_ + "/none")), -1);
}

TEST_F(ProductLaunch, StartsAsTheInvokingUser) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("starting a program as another user needs root");
  setenv("PKEXEC_UID", std::to_string(test_support::kOtherUser).c_str(), 1);
  EXPECT_EQ(StartTargetMainExe(Quoted(script_)), 0);
  EXPECT_EQ(Ran(), std::to_string(test_support::kOtherUser) + "\n" + product_ + "\n");
  // An invoking user without an account starts nothing.
  setenv("PKEXEC_UID", "3999999999", 1);
  // The note of the first launch is still there, so only the return value can tell that nothing
  // was started.
  EXPECT_EQ(StartTargetMainExe(Quoted(script_)), -1);
}

}  // namespace
