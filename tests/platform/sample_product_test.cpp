// The signed sample setup as the installer runs it: its switches, the files, log, desktop entry
// and uninstall entry it leaves, bad switches, links planted where it writes, the installed
// product's process name, its version stamp, and its signature against the build's test CA.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/elf_version.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

const std::string kSignedSetup = SIGNED_SETUP;
const std::string kProcessName = PROCESS_NAME;
// The _is1 ending follows the way Inno Setup names its uninstall keys.
const wchar_t* const kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Lumarest Studio}_is1";

// A file that cannot be opened reads as an empty string, so a missing log or desktop entry shows
// up as a failed search, not as an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives lower-case hex with two digits a byte, so the 16 bytes of an MD5 become 32 characters and
// a byte of 10 becomes 0a. The third element of pair holds the terminator.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Returns marker texts instead of failing, so a comparison that goes wrong tells a missing key
// from a missing value. One test relies on the marker for the key to show that nothing was
// registered.
std::wstring RegistryText(const std::wstring& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_QUERY_VALUE, &key) != kRegSuccess)
    return L"<no key>";
  std::wstring text = L"<no value>";
  RegGetString(key, value, &text);
  RegCloseKey(key);
  return text;
}

class SampleSetupTest : public ::testing::Test {
 protected:
  // Both folder_ and log_ are built from system_.root(), which works because system_ is declared
  // first. The environment is settled before a setup process starts: the two variables without a
  // value are unset, so the caller's own settings and display do not affect the result.
  SampleSetupTest()
      : environment_({{"LUMAREST_SAMPLE_SETUP_MS", "200"},
                      {"LUMAREST_SAMPLE_NET_FRAMEWORK_VERSION", std::nullopt},
                      {"DISPLAY", std::nullopt}}),
        folder_(system_.root() + "/opt/Orvane/Lumarest Studio"),
        log_(system_.root() + "/tmp/Lumarest Studio_Setup_20240102030405.log") {}

  // Runs the signed setup with a command line as the installer builds it; its exit code.
  int RunSetup(const std::wstring& switches) {
    ProcessStartInfo info;
    info.applicationPath = FromUtf8(kSignedSetup);
    info.commandLine = switches;
    Process setup;
    // Zero means success here, the opposite of the Win32 function of the same name.
    EXPECT_EQ(CreateProcess(info, &setup), 0);
    EXPECT_EQ(setup.wait(60000), ExitWait::Exited);
    return setup.exitCode();
  }
  // The paths are quoted because the folder and log names contain a space. The folder is passed
  // with a trailing slash, and the uninstall entry is expected to keep one.
  std::wstring InstallerSwitches(const std::string& language) const {
    return L" /VERYSILENT /SP- /NORESTART /DIR=\"" + FromUtf8(folder_) + L"/\" /LANG=" +
           FromUtf8(language) + L" /LOG=\"" + FromUtf8(log_) + L"\"";
  }
  std::string DesktopEntry() const {
    return ReadFile(system_.root() + "/usr/local/share/applications/lumarest-studio.desktop");
  }

  // Has to stay ahead of the paths below, which are computed from it. It is also destroyed after
  // environment_, so the variables are restored first.
  test_support::RedirectedSystem system_;
  ScopedEnvironment environment_;
  const std::string folder_;
  const std::string log_;
};

TEST_F(SampleSetupTest, InstallsWithTheInstallersSwitches) {
  ASSERT_EQ(RunSetup(InstallerSwitches("zhcn")), 0);

  const std::string program = folder_ + "/" + kProcessName;
  EXPECT_EQ(ReadFile(program), ReadFile(PRODUCT_PROGRAM));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  // The file appears only when a framework version is asked for, and the fixture unsets that
  // variable. LanguageLogAndRequirementSwitches covers the other case.
  EXPECT_FALSE(fs::exists(folder_ + "/NetFrameCheck.db"));

  const std::string log = ReadFile(log_);
  // Each text is searched for on its own, so neither the order of the lines nor what surrounds
  // them matters.
  for (const char* line :
       {"Log opened.", "Setup command line: \"lumarest-studio-setup\" /VERYSILENT /SP- /NORESTART",
        "Language: zhcn", "Dest filename: ", "Installation process succeeded.", "Log closed."})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  const std::string entry = DesktopEntry();
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Name=Lumarest Studio\n"), std::string::npos);
  // The program path has to be quoted in the entry, since its folder contains a space.
  EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;

  EXPECT_EQ(RegistryText(L"Inno Setup: Language"), L"zhcn");
  EXPECT_EQ(RegistryText(L"InstallLocation"), FromUtf8(folder_ + "/"));
  EXPECT_EQ(RegistryText(L"DisplayName"), L"Lumarest Studio");
  // The setup's version stamp is the version it installs, the one the configuration names.
  const std::optional<FileVersion> stamp = ReadElfFileVersion(kSignedSetup);
  // Stops here without a stamp, because the comparison below dereferences it.
  ASSERT_TRUE(stamp);
  EXPECT_EQ(RegistryText(L"DisplayVersion"),
            FromUtf8(std::to_string((*stamp)[0]) + "." + std::to_string((*stamp)[1]) + "." +
                     std::to_string((*stamp)[2]) + "." + std::to_string((*stamp)[3])));

  // The product renders its window, and runs under the configuration's process name.
  const std::string picture = system_.root() + "/product.png";
  ProcessStartInfo capture;
  // No applicationPath is set this time, so the program has to be taken from the quoted start of
  // the command line.
  capture.commandLine = L"\"" + FromUtf8(program) + L"\" --capture \"" + FromUtf8(picture) + L"\"";
  Process shot;
  ASSERT_EQ(CreateProcess(capture, &shot), 0);
  ASSERT_EQ(shot.wait(30000), ExitWait::Exited);
  EXPECT_EQ(shot.exitCode(), 0);
  EXPECT_GT(fs::file_size(picture), 1000u);

  // A run without the capture switch stays open, which gives the test time to find it in the
  // process list.
  ProcessStartInfo run;
  run.applicationPath = FromUtf8(program);
  Process product;
  ASSERT_EQ(CreateProcess(run, &product), 0);
  bool listed = false;
  // A process that has just been started may not carry its final name yet, so the list is read
  // again until it matches or ten seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    std::vector<ProcessEntry> entries;
    ASSERT_TRUE(ListProcesses(&entries));
    for (const ProcessEntry& entry : entries)
      listed = listed || (entry.id == product.id() && entry.exeName == FromUtf8(kProcessName));
  }
  EXPECT_TRUE(listed);
  // The product would go on running by itself. Waiting after the kill keeps it from outliving the
  // redirected folder it was started from.
  kill(product.id(), SIGKILL);
  product.wait(10000);
}

TEST_F(SampleSetupTest, LanguageLogAndRequirementSwitches) {
  // Stacked on the fixture's environment_, which unset the same variable. It is destroyed first,
  // so the two restore in the right order.
  ScopedEnvironment requirement({{"LUMAREST_SAMPLE_NET_FRAMEWORK_VERSION", "4.7.2"}});
  // No /LOG: no log; an unknown language is English; installing again replaces the files.
  ASSERT_EQ(RunSetup(L" /VERYSILENT /DIR=\"" + FromUtf8(folder_) + L"\" /LANG=xx"), 0);
  // Switch names are matched in any case, and the language is stored in lower case: JA becomes ja.
  // The earlier run used an unknown language, so finding ja also shows that the second run updated
  // the entry.
  ASSERT_EQ(RunSetup(L" /verysilent /dir=\"" + FromUtf8(folder_) + L"\" /lang=JA"), 0);
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(RegistryText(L"Inno Setup: Language"), L"ja");
  EXPECT_EQ(ReadFile(folder_ + "/NetFrameCheck.db"),
            "[Settings]\nNetFrameworkVersion=4.7.2\n[Text]\n");
}

TEST_F(SampleSetupTest, BadSwitchesAndUnwritableFolders) {
  EXPECT_EQ(RunSetup(L" /VERYSILENT /DIR=relative/folder"), 1);
  EXPECT_EQ(RunSetup(L" /VERYSILENT /DIR=\"" + FromUtf8(folder_) + L"\" /LOG=setup.log"), 1);
  // Both refusals come before anything is created, including the one where only the log path is
  // relative and the folder would have been usable.
  EXPECT_FALSE(fs::exists(folder_));

  // A regular file stands where a parent folder is needed, so the folder below it cannot be made,
  // even by root. The log path is usable, so the failure can still be recorded there.
  std::ofstream(system_.root() + "/file") << "in the way";
  EXPECT_EQ(RunSetup(L" /VERYSILENT /DIR=\"" + FromUtf8(system_.root()) + L"/file/below\" /LOG=\"" +
                     FromUtf8(log_) + L"\""),
            4);
  EXPECT_NE(ReadFile(log_).find("Installation process failed."), std::string::npos);
  // A failed installation must not leave an uninstall entry behind.
  EXPECT_EQ(RegistryText(L"DisplayName"), L"<no key>");
}

TEST_F(SampleSetupTest, LinksWhereItWritesAreReplacedNotFollowed) {
  const std::string victim = system_.root() + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_directories(folder_);
  // The links can only be planted once the folders that hold them exist.
  fs::create_directories(fs::path(log_).parent_path());
  fs::create_symlink(victim, log_);
  fs::create_symlink(victim, folder_ + "/" + kProcessName);
  ASSERT_EQ(RunSetup(InstallerSwitches("en")), 0);
  EXPECT_EQ(ReadFile(victim), "keep");
  // symlink_status looks at the link itself. With status, a surviving link to victim would pass as
  // a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log_)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ + "/" + kProcessName)));
}

TEST(SampleSetupSignature, VerifiesAgainstTheBuildsTestCa) {
  // The checksum file holds the hex digest followed by a single newline.
  EXPECT_EQ(ReadFile(SETUP_MD5), Md5Hex(ReadFile(kSignedSetup)) + "\n");
  const SigningPolicy testCa{ReadFile(TEST_CA), "Lumarest"};
  const TrustResult result = VerifyFileSignature(FromUtf8(kSignedSetup), testCa);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lastError, 0);
  EXPECT_EQ(VerifyFileSignature(FromUtf8(UNSIGNED_SETUP), testCa).status, TRUST_E_NOSIGNATURE);
  // The system store, whatever it holds, is no anchor.
  ScopedEnvironment system({{"SSL_CERT_FILE", TEST_CA}, {"SSL_CERT_DIR", std::nullopt}});
  EXPECT_EQ(VerifyFileSignature(FromUtf8(kSignedSetup), {"", "Lumarest"}).status,
            CERT_E_UNTRUSTEDROOT);
}

}  // namespace
