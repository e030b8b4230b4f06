// The setup's command line and signature messages, and the checks before an installation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "install/install_workflow.h"
#include "install/installer_launch.h"
#include "install/preinstall_checks.h"
#include "install/work_files.h"
#include "platform/command_line.h"
#include "platform/fake_service_manager.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

// Checks what happens between a finished download and a running setup: building the command line,
// judging the version and signature, and deciding whether the folder, processes, services and
// framework allow an installation. The tests call the installer's functions directly and compare
// return values, messages and log lines. Registry, service and environment states are staged
// inside the tests, so those that set environment variables clear them again before they end.
// Checks on ownership and elevation need root and are skipped for other users.
TEST(InstallerLaunch, LanguageCodes) {
  EXPECT_EQ(installerLanguageCode(0, 188), "en");
  // Index 1 is the one index here whose code depends on the second argument as well: 121 and 126
  // give ja, 117 and 122 give jp. The two spellings are not interchangeable.
  EXPECT_EQ(installerLanguageCode(1, 121), "ja");
  EXPECT_EQ(installerLanguageCode(1, 122), "jp");
  EXPECT_EQ(installerLanguageCode(1, 117), "jp");
  EXPECT_EQ(installerLanguageCode(1, 126), "ja");
  EXPECT_EQ(installerLanguageCode(2, 0), "zhcn");
  EXPECT_EQ(installerLanguageCode(10, 0), "zhtw");
  EXPECT_EQ(installerLanguageCode(16, 0), "th");
  // Indexes above 16 and negative ones fall back to en instead of leaving the /LANG switch empty.
  EXPECT_EQ(installerLanguageCode(17, 0), "en");
  EXPECT_EQ(installerLanguageCode(20, 0), "en");
  EXPECT_EQ(installerLanguageCode(-1, 0), "en");
}

TEST(InstallerLaunch, SilentCommandLineSplitsIntoTheSetupsSwitches) {
  // The installation folder is passed without a closing slash and gets one inside the quotes,
  // while the work folder has to bring its own.
  const std::wstring line = SilentCommandLine(L"/opt/Orvane/Lumarest Studio", "zhcn", L"/tmp/work/",
                                              L"Lumarest Studio_Setup_x.log");
  EXPECT_EQ(line,
            L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Orvane/Lumarest Studio/\" /LANG=zhcn "
            L"/LOG=\"/tmp/work/Lumarest Studio_Setup_x.log\"");
  // The line starts with a space, so splitting it yields an empty first argument in the place of
  // the program name. The quotes disappear, and the spaces inside the folder and log names do not
  // split them.
  EXPECT_EQ(platform::CommandLineToArgv(line),
            (std::vector<std::wstring>{L"", L"/VERYSILENT", L"/SP-", L"/NORESTART",
                                       L"/DIR=/opt/Orvane/Lumarest Studio/", L"/LANG=zhcn",
                                       L"/LOG=/tmp/work/Lumarest Studio_Setup_x.log"}));
  // An empty work folder drops the /LOG switch altogether, so the setup is not sent to a log path
  // relative to wherever it runs.
  EXPECT_EQ(SilentCommandLine(L"/a", "en", L"", L"x.log"),
            L" /VERYSILENT /SP- /NORESTART /DIR=\"/a/\" /LANG=en");
  // Never cut: a line over the limit is refused whole, not shortened.
  const std::wstring longLine = SilentCommandLine(std::wstring(2000, L'a'), "en", L"/t/", L"x");
  EXPECT_GT(longLine.size(), 2000u);
  // The switches after the long folder are the ones that cutting would lose, so the end of the
  // line is what gets compared.
  EXPECT_TRUE(longLine.ends_with(L" /LANG=en /LOG=\"/t/x\"")) << platform::ToUtf8(longLine);
}

// What the diagnostic log received while body ran.
std::string Logged(const std::function<void()>& body) {
  test_support::TempDir dir;
  ConfigureDiagnosticLog(platform::FromNativePath(dir.file("diagnostic.log")));
  body();
  // Lines may still sit in the logger's buffer; without the flush the file could be read before
  // they arrive. The text is returned by value because the folder is removed when this function
  // ends.
  el::Loggers::flushAll();
  return test_support::ReadFile(dir.file("diagnostic.log"));
}

TEST(InstallerLaunch, SetupVersionsBelowTheConfiguredOneAreRefused) {
  using platform::FileVersion;
  const struct {
    // Empty stands for a setup without a version stamp, which is refused rather than treated as
    // version zero.
    std::optional<FileVersion> stamp;
    const wchar_t* configured;
    bool accepted;
    const char* line;
  } cases[] = {
      {FileVersion{1, 0, 0, 0}, L"1.0.0.0", true,
       " Setup version 1.0.0.0 meets Software_version 1.0.0.0"},
      {FileVersion{2, 4, 1, 1}, L"2.4.1.0", true,
       " Setup version 2.4.1.1 meets Software_version 2.4.1.0"},
      {FileVersion{3, 0, 0, 0}, L"2.9.9.9", true,
       " Setup version 3.0.0.0 meets Software_version 2.9.9.9"},
      {FileVersion{2, 4, 0, 9}, L"2.4.1.0", false,
       " Setup version 2.4.0.9 is older than Software_version 2.4.1.0: refused"},
      {FileVersion{1, 9, 0, 0}, L"2", false,
       " Setup version 1.9.0.0 is older than Software_version 2.0.0.0: refused"},
      {FileVersion{65535, 0, 0, 0}, L"65536.0", false,
       " Setup version 65535.0.0.0 is older than Software_version 65536.0.0.0: refused"},
      {std::nullopt, L"1.0.0.0", false,
       " Setup carries no version stamp, Software_version 1.0.0.0: refused"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the check below cannot pass on a value
    // that was never assigned.
    bool accepted = !c.accepted;
    const std::string log =
        Logged([&] { accepted = IsSetupVersionAccepted(c.stamp, c.configured); });
    EXPECT_EQ(accepted, c.accepted) << c.line;
    // The line feed belongs to the match: it proves that nothing follows the expected text, such
    // as a refusal after an accepted version.
    EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
  }
}

TEST(PreinstallChecks, FoldersTheSetupsCommandLineCannotCarryAreRefused) {
  test_support::RedirectedSystem system;
  CConfigure config(188, 1033, 127);
  config.loadState = CConfigure::kLoaded;
  config.Download_url = L"https://h/LumarestStudio_x64.exe";
  config.Software_version = L"1.0.0.0";
  config.Software_name = L"Lumarest Studio";
  // The longest folder whose command line still fits: the line without the folder, then the rest.
  const std::wstring base = L"/opt/Orvane/";
  // Measuring the line with an empty folder gives the length of everything else, including the
  // switches, the quotes and the log path.
  SilentInstall withoutFolder;
  withoutFolder.downloadPath = DownloadPath(WorkDirPath(config), config);
  withoutFolder.softwareName = config.Software_name;
  // Must be the same index as the one passed to IsFolderFitForSetup below, since language codes
  // differ in length, such as en and zhcn.
  withoutFolder.languageIndex = 2;
  // The time used does not affect the length, because the log name writes it with a fixed number
  // of digits.
  const std::size_t others = SetupCommandLine(withoutFolder, platform::GetLocalTime()).size();
  const std::wstring longest =
      base + std::wstring(kSetupCommandLineCapacity - 1 - others - base.size(), L'a');
  // Besides length, the characters decide. A quotation mark would close the /DIR value and let the
  // rest of the folder name become a switch of its own, here a second /LOG. Control characters are
  // refused, including delete and the C1 range, while spaces and other Unicode text pass.
  const struct {
    const char* what;
    std::wstring folder;
    bool fit;
  } cases[] = {
      {"plain", L"/opt/Orvane/Lumarest Studio", true},
      {"unicode", L"/opt/Orvane/Lumarest Stüdio ☀", true},
      {"the longest that fits", longest, true},
      {"one longer", longest + L"a", false},
      {"2,000 characters", L"/opt/" + std::wstring(2000, L'a'), false},
      {"a quotation mark", L"/opt/a\" /LOG=\"/etc/profile.d/x.sh", false},
      {"a line feed", L"/opt/a\nb", false},
      {"a tab", L"/opt/a\tb", false},
      {"delete", L"/opt/a\x7f", false},
      {"a C1 control", L"/opt/a\x85", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFolderFitForSetup(c.folder, config, 2), c.fit) << c.what;
}

TEST(InstallerLaunch, LogNameFromTheProductAndTheTime) {
  // Each part is padded to two digits, so month 3 becomes 03 and names sort by time. The seventh
  // field does not appear in the name.
  const platform::LocalTime time{2026, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(InstallerLogName(L"Lumarest Studio", time),
            L"Lumarest Studio_Setup_20260304050607.log");
  // The log name is joined to the work folder, so a slash in the product name could otherwise move
  // the log elsewhere.
  EXPECT_EQ(InstallerLogName(L"../x", time).find(L'/'), std::wstring::npos);
}

TEST(InstallerLaunch, SignatureMessages) {
  using namespace platform;
  const std::wstring path = L"/w/setup.exe";
  EXPECT_EQ(SignatureMessage(0, 0, path),
            L"The file \"/w/setup.exe\" is signed and the signature was verified.");
  // For a missing signature the last error decides the wording. These three mean that the file
  // really carries none.
  for (std::int32_t lastError :
       {TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN})
    EXPECT_EQ(SignatureMessage(TRUST_E_NOSIGNATURE, lastError, path),
              L"The file \"/w/setup.exe\" is not signed.");
  // With a read fault nothing is known about the signature, so the message must not claim that the
  // file is unsigned.
  EXPECT_EQ(SignatureMessage(TRUST_E_NOSIGNATURE, kHresultReadFault, path),
            L"An unknown error occurred trying to verify the signature of the \"/w/setup.exe\" "
            L"file.");
  EXPECT_EQ(SignatureMessage(TRUST_E_EXPLICIT_DISTRUST, 0, path),
            L"The signature is present, but specifically disallowed.");
  EXPECT_EQ(SignatureMessage(TRUST_E_SUBJECT_NOT_TRUSTED, 0, path),
            L"The signature is present, but not trusted.");
  // A status without wording of its own is shown as a hexadecimal number.
  EXPECT_EQ(SignatureMessage(CERT_E_UNTRUSTEDROOT, CERT_E_UNTRUSTEDROOT, path),
            L"Error is: 0x800b0109.");
  // 26 is the length of the name with the space after it; the remaining text is left unchecked.
  EXPECT_EQ(SignatureMessage(CRYPT_E_SECURITY_SETTINGS, 0, path).substr(0, 26),
            L"CRYPT_E_SECURITY_SETTINGS ");
  // The path is part of the message, so a path of 400 characters would exceed the limit unless the
  // message is kept to 255.
  EXPECT_LE(SignatureMessage(0, 0, std::wstring(400, L'a')).size(), 255u);
}

TEST(InstallerLaunch, SetupsThatAreNoSignedFileFailAndStayNotExecutable) {
  test_support::TempDir dir;
  test_support::WriteFile(dir.file("setup"), "#!/bin/sh\nexit 0\n");
  const platform::SigningPolicy policy = SetupSigningPolicy();
  const SetupFile setup(platform::FromNativePath(dir.file("setup")));
  EXPECT_FALSE(VerifyEmbeddedSignature(setup, policy));
  EXPECT_FALSE(VerifySetup(setup, L"1.0.0.0", policy));
  // A failed verification must leave the file without execute rights. The check holds for root
  // too, which may execute a file only if at least one execute bit is set.
  EXPECT_EQ(access(dir.file("setup").c_str(), X_OK), -1);
  // This succeeds on a setup that has just failed verification: MakeExecutable does not verify
  // anything itself, so callers must verify first.
  EXPECT_TRUE(MakeExecutable(setup));
  EXPECT_EQ(access(dir.file("setup").c_str(), X_OK), 0);

  // The link leads to a regular file that can be opened, yet it is refused for being a link. The
  // fifo has no writer, so an open that waits for one would hang the test.
  symlink(dir.file("setup").c_str(), dir.file("link").c_str());
  mkfifo(dir.file("fifo").c_str(), 0600);
  for (const char* name : {"missing", "link", "fifo"}) {
    const SetupFile other(platform::FromNativePath(dir.file(name)));
    EXPECT_FALSE(other.valid()) << name;
    // Only an absent file counts as missing. A link or a fifo is invalid but present, and callers
    // can tell the two apart.
    EXPECT_EQ(other.missing(), std::string(name) == "missing") << name;
    EXPECT_FALSE(VerifySetup(other, L"1.0.0.0", policy)) << name;
    EXPECT_FALSE(MakeExecutable(other)) << name;
  }
}

// A build naming no maker CA or no publisher refuses every setup and says why.
TEST(InstallerLaunch, APolicyWithoutCaOrPublisherRefusesAndSaysSo) {
  test_support::TempDir dir;
  test_support::WriteFile(dir.file("setup"), "x");
  const SetupFile setup(platform::FromNativePath(dir.file("setup")));
  // Each policy lacks exactly one part. The second one takes its anchors from the built-in policy,
  // so that the missing publisher is the reason for the refusal and not the CA.
  const struct {
    platform::SigningPolicy policy;
    const char* line;
  } cases[] = {
      {{"", "Lumarest"}, " No maker code-signing CA is built in: every setup is refused\n"},
      {{SetupSigningPolicy().anchorsPem, ""},
       " No setup publisher is built in: every setup is refused\n"},
  };
  for (const auto& c : cases) {
    // Starts as true so that only an actual refusal can make the check below pass.
    bool verified = true;
    const std::string log = Logged([&] { verified = VerifyEmbeddedSignature(setup, c.policy); });
    EXPECT_FALSE(verified);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST(InstallerLaunch, WaitSettingsFromTheEnvironment) {
  setenv("LUMAREST_INSTALLER_WAIT_PASSES", "3", 1);
  setenv("LUMAREST_INSTALLER_PASS_MS", "50", 1);
  InstallerWaitSettings settings = InstallerWaitSettings::FromEnvironment();
  EXPECT_EQ(settings.passes, 3);
  EXPECT_EQ(settings.passMs, 50u);
  // Zero passes and text that is not a number are both replaced by the defaults. 241 passes of
  // 1000 ms come to about four minutes.
  setenv("LUMAREST_INSTALLER_WAIT_PASSES", "0", 1);
  setenv("LUMAREST_INSTALLER_PASS_MS", "x", 1);
  settings = InstallerWaitSettings::FromEnvironment();
  EXPECT_EQ(settings.passes, 241);
  EXPECT_EQ(settings.passMs, 1000u);
  // The environment belongs to the whole process, so values left behind would reach later tests
  // that expect the defaults.
  unsetenv("LUMAREST_INSTALLER_WAIT_PASSES");
  unsetenv("LUMAREST_INSTALLER_PASS_MS");
}

// Root started by a user (sudo -E keeps their environment) takes no timing or address from it.
TEST(InstallerLaunch, AnElevatedRunIgnoresSettingsFromTheEnvironment) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("an elevated run needs root");
  const std::string endpoint = "http://127.0.0.1:9/exception";
  setenv("INSTALLER_EXCEPTION_URL", endpoint.c_str(), 1);
  setenv("LUMAREST_INSTALLER_WAIT_PASSES", "3", 1);
  // Root without an invoking user still takes the address from the environment. This shows that
  // the variable is read at all, so the refusal below is due to SUDO_UID.
  EXPECT_EQ(InstallWorkflowSettings::FromEnvironment().exceptionUrl, endpoint);
  setenv("SUDO_UID", "65534", 1);
  const InstallWorkflowSettings elevated = InstallWorkflowSettings::FromEnvironment();
  // Cleared as soon as the settings are read; left in place, it would make every later test in
  // this process count as elevated.
  unsetenv("SUDO_UID");
  unsetenv("INSTALLER_EXCEPTION_URL");
  unsetenv("LUMAREST_INSTALLER_WAIT_PASSES");
  EXPECT_NE(elevated.exceptionUrl, endpoint);
  EXPECT_EQ(elevated.installerWait.passes, 241);
}

TEST(PreinstallChecks, RunningProductFoundByItsExactName) {
  platform::ProcessEntry found;
  std::vector<platform::ProcessEntry> all;
  ASSERT_TRUE(platform::ListProcesses(&all));
  // The test program itself is the one process certain to be running. Its name is read from the
  // system, so the test does not depend on what the build calls it.
  const std::wstring self =
      platform::FromNativePath(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  ASSERT_EQ(FindProductProcess(self, &found), ProductProcessState::Running);
  EXPECT_EQ(found.exeName, self);
  std::wstring upper = self;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  // A name without lower-case letters is unchanged by the conversion and would rightly be found,
  // so the check is left out then.
  if (upper != self) {
    EXPECT_EQ(FindProductProcess(upper, &found), ProductProcessState::NotRunning);
  }
  // An empty name must match no process, or a product without a name would seem to be running.
  EXPECT_EQ(FindProductProcess(L"", &found), ProductProcessState::NotRunning);
  // The first entry (init) is never compared.
  EXPECT_EQ(FindProductProcess(all.front().exeName + L"-", &found),
            ProductProcessState::NotRunning);
}

// Root installs for a user into a folder no other user can change: not the folder, not a folder
// above it, not through a link.
TEST(PreinstallChecks, ElevatedInstallationFolderOnlyRootCanChange) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("folders of root and of another user need root");
  // lchown changes a link itself, whereas chown would follow it and hand over the target. The case
  // with another user's link depends on this.
  const auto otherUsers = [](const fs::path& path) {
    return lchown(path.c_str(), 65534, 65534) == 0;
  };
  // The chmod is needed because folders are created with the umask applied, which would strip the
  // group and world write bits these scenes rely on. Parents made along the way keep their default
  // mode.
  const auto folderWithMode = [](const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    chmod(path.c_str(), mode);
    return path;
  };
  // A folder counts as root's only if every step towards it does: whoever can write to a parent
  // can rename the folder and put another in its place. A sticky parent is accepted because there
  // only an entry's owner may replace it, but a sticky installation folder is refused, since
  // others could still add files to it.
  struct Case {
    const char* name;
    // Prepares the scene under base (root's, 0700) and answers the installation folder.
    std::function<fs::path(const fs::path& base)> prepare;
    const char* refusal;  // part of the reason, or null when the folder must be made or taken
  } const cases[] = {
      {"missing, with missing parents", [](const fs::path& base) { return base / "a" / "b"; },
       nullptr},
      {"root's, 0755", [&](const fs::path& base) { return folderWithMode(base / "app", 0755); },
       nullptr},
      {"under a parent anyone can write",
       [&](const fs::path& base) { return folderWithMode(base / "open", 0777) / "app"; },
       "writable by other users"},
      {"under a parent its group can write",
       [&](const fs::path& base) { return folderWithMode(base / "team", 0775) / "app"; },
       "writable by other users"},
      {"under another user's folder",
       [&](const fs::path& base) {
         // The inner folder is root's and closed to others, so the refusal can only come from the
         // parent that is handed over next.
         folderWithMode(base / "theirs" / "app", 0755);
         otherUsers(base / "theirs");
         return base / "theirs" / "app";
       },
       "belongs to user 65534"},
      {"another user's folder, 0755",
       [&](const fs::path& base) {
         folderWithMode(base / "app", 0755);
         otherUsers(base / "app");
         return base / "app";
       },
       "belongs to user 65534"},
      {"missing, in a sticky folder as /tmp",
       [&](const fs::path& base) { return folderWithMode(base / "sticky", 01777) / "app" / "bin"; },
       nullptr},
      {"root's, in a sticky folder",
       [&](const fs::path& base) {
         folderWithMode(base / "sticky", 01777);
         return folderWithMode(base / "sticky" / "app", 0755);
       },
       nullptr},
      {"another user's entry in a sticky folder",
       [&](const fs::path& base) {
         folderWithMode(base / "sticky", 01777);
         // The sticky bit protects an entry for its owner, and here the owner is the other user,
         // who could still swap it.
         folderWithMode(base / "sticky" / "mine", 0755);
         otherUsers(base / "sticky" / "mine");
         return base / "sticky" / "mine" / "app";
       },
       "belongs to user 65534"},
      {"a sticky folder itself",
       [&](const fs::path& base) { return folderWithMode(base / "app", 01777); },
       "writable by other users"},
      {"through another user's link",
       [&](const fs::path& base) {
         folderWithMode(base / "real", 0755);
         // The target is root's, but the link's owner could point it elsewhere after the check, so
         // the link's own owner counts.
         fs::create_directory_symlink(base / "real", base / "link");
         otherUsers(base / "link");
         return base / "link" / "app";
       },
       "belongs to user 65534"},
      {"through root's link into another user's folder",
       [&](const fs::path& base) {
         folderWithMode(base / "theirs", 0755);
         otherUsers(base / "theirs");
         // The reverse scene: the link is root's but leads into a folder that is not, so the
         // target has to be checked along with the link.
         fs::create_directory_symlink(base / "theirs", base / "link");
         return base / "link" / "app";
       },
       "belongs to user 65534"},
      {"through root's link into root's folder",
       [&](const fs::path& base) {
         folderWithMode(base / "real", 0755);
         fs::create_directory_symlink(base / "real", base / "link");
         return base / "link" / "app";
       },
       nullptr},
      {"a file on the way",
       [](const fs::path& base) {
         test_support::WriteFile((base / "file").string(), "x");
         return base / "file" / "app";
       },
       "not a folder"},
      {"relative", [](const fs::path&) { return fs::path("apps/app"); }, "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for every case, because the scenes reuse names such as app, link and sticky.
    test_support::TempDir scratch;
    const fs::path folder = c.prepare(scratch.path());
    // Noted before the call, so that a refusal can be shown to have neither created nor removed
    // the folder.
    const bool existed = fs::exists(folder);
    std::string why;
    // With this umask a folder created as 0755 would end up as 0700, so the mode check below fails
    // if the function relies on the umask. The old value is put back right after the call.
    const mode_t umaskBefore = umask(077);  // folders made here are 0755 whatever the umask
    const bool accepted = MakeRootOnlyFolder(platform::FromNativePath(folder.string()), &why);
    umask(umaskBefore);
    if (c.refusal) {
      EXPECT_FALSE(accepted);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_EQ(fs::exists(folder), existed);
      continue;
    }
    EXPECT_TRUE(accepted) << why;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    // Mode and group are compared only for folders the call created; for one that was already
    // there, owner and type are enough.
    if (!existed) {
      EXPECT_EQ(info.st_mode & 07777, 0755u);
      EXPECT_EQ(info.st_gid, 0u);
    }
  }
}

// Writes the list of pending renames in its registry form: UTF-16 with the low byte first, two
// zero bytes after each string and two more after the last. The list {a} becomes 61 00 00 00 00
// 00. Each call replaces the previous list, and the type is a parameter so that the same bytes can
// be stored under a wrong one.
void SetPendingRenames(const std::vector<std::wstring>& strings, std::uint32_t type) {
  std::vector<std::uint8_t> data;
  for (const std::wstring& text : strings) {
    for (char16_t unit : platform::ToUtf16(text)) {
      data.push_back(static_cast<std::uint8_t>(unit & 0xff));
      data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 0});
  platform::HKEY key = nullptr;
  // A failed ASSERT leaves only this helper, not the calling test, which then carries on without
  // the value.
  ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE,
                                      L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                      platform::KEY_ALL_ACCESS, &key),
            platform::kRegSuccess);
  ASSERT_EQ(platform::RegSetValueExW(key, L"PendingFileRenameOperations", type, data.data(),
                                     static_cast<std::uint32_t>(data.size())),
            platform::kRegSuccess);
  platform::RegCloseKey(key);
}

TEST(PreinstallChecks, PendingRenamesMoveTheFolderAside) {
  test_support::RedirectedSystem system;
  // Starts as true to show that the function resets the flag when it leaves the folder as it is.
  bool touched = true;
  EXPECT_EQ(FolderWithoutPendingRename(L"/opt/Apps/Tool", &touched), L"/opt/Apps/Tool");
  EXPECT_FALSE(touched);
  // Both Tool and Tool 1 have a rename waiting, so the search for a free name has to go on to Tool
  // 2.
  SetPendingRenames({L"\\??\\/opt/Apps/Tool/a.dll", L"\\??\\/opt/Apps/Tool 1/b.dll"},
                    platform::REG_MULTI_SZ);
  EXPECT_TRUE(IsPendingRename(L"/opt/Apps/Tool"));
  EXPECT_FALSE(IsPendingRename(L"/opt/Apps/tool"));
  // The entries begin with this text, but the match must end at a folder boundary: To is not Tool.
  EXPECT_FALSE(IsPendingRename(L"/opt/Apps/To"));
  EXPECT_EQ(FolderWithoutPendingRename(L"/opt/Apps/Tool", &touched), L"/opt/Apps/Tool 2");
  EXPECT_TRUE(touched);
  // A value that is not a string list names nothing.
  SetPendingRenames({L"/opt/Apps/Tool/a.dll"}, platform::REG_SZ);
  EXPECT_FALSE(IsPendingRename(L"/opt/Apps/Tool"));
}

TEST(PreinstallChecks, ServicesStoppedByProduct) {
  EXPECT_EQ(ProductServiceName(6), "LumarestWinAdService");
  EXPECT_EQ(ProductServiceName(105), "LumarestDataRecoveryService");
  platform::FakeServiceManager none;
  // Product 0 has no service to stop. That counts as done, and the service manager is not even
  // opened.
  EXPECT_EQ(StopProductService(0, none), platform::kServiceStopDone);
  EXPECT_TRUE(none.calls.empty());

  // A service that never reports stopped: the wait ends at its bound.
  platform::FakeServiceManager stuck;
  stuck.services = {"LumarestWinAdService"};
  stuck.states = {platform::ServiceState::Running, platform::ServiceState::Stopping};
  const auto start = std::chrono::steady_clock::now();
  // Running into the bound also counts as done, so this result does not prove that the service has
  // stopped.
  EXPECT_EQ(
      StopProductService(6, stuck, {std::chrono::milliseconds(300), std::chrono::milliseconds(20)}),
      platform::kServiceStopDone);
  // The limit is generous for slow machines yet below the default bound of 30 seconds, so it also
  // shows that the timing passed in was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The state is polled repeatedly during the wait, but the stop is requested only once.
  EXPECT_EQ(std::count(stuck.calls.begin(), stuck.calls.end(), "RequestStop"), 1);
  EXPECT_EQ(stuck.calls[1], "OpenService LumarestWinAdService");

  platform::FakeServiceManager unknown;
  // This manager knows no services, so opening one fails; that has a result of its own, apart from
  // a stop that took too long.
  EXPECT_EQ(StopProductService(105, unknown), platform::kServiceOpenFailed);
  EXPECT_EQ(platform::ServiceStopTiming{}.bound, std::chrono::seconds(30));
}

TEST(PreinstallChecks, VersionsAndTheFrameworkCheck) {
  using V = std::array<std::uint32_t, 4>;
  // The result has four numbers: missing parts are zero and a fifth is dropped. Each part is read
  // up to its first character that is not a digit, so 7b gives 7, while an empty part and x2 give
  // 0. Leading zeros and a closing line feed do no harm.
  EXPECT_EQ(ParseVersion(L"4.7.2"), (V{4, 7, 2, 0}));
  EXPECT_EQ(ParseVersion(L"4.7.2.1.5"), (V{4, 7, 2, 1}));
  EXPECT_EQ(ParseVersion(L"4.8.03761\n"), (V{4, 8, 3761, 0}));
  EXPECT_EQ(ParseVersion(L"4..x2.7b"), (V{4, 0, 0, 7}));
  EXPECT_EQ(ParseVersion(L""), (V{0, 0, 0, 0}));

  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  const std::wstring folder = platform::FromNativePath(dir.path());
  EXPECT_FALSE(WillShowNetFrameCheck(folder));  // no requirement file
  test_support::WriteFile(dir.file("NetFrameCheck.db"),
                          "x\n\n[Settings]\nOther=1\nNetFrameworkVersion=4.7.2\n[Text]\n");
  // The line feed stays in the returned text. Comparing it as a string would fail, but
  // ParseVersion stops in front of it.
  EXPECT_EQ(ReadNeededNetFrameworkVersion(folder), L"4.7.2\n");
  EXPECT_TRUE(WillShowNetFrameCheck(folder));  // no installed framework
  // Stores the version of the installed framework; a second call overwrites the first, which lets
  // the test step from a newer to an older one.
  auto installed = [](const wchar_t* version) {
    platform::HKEY key = nullptr;
    platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE,
                              L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
                              platform::KEY_ALL_ACCESS, &key);
    platform::RegSetString(key, L"Version", version);
    platform::RegCloseKey(key);
  };
  installed(L"4.8.03761");
  EXPECT_FALSE(WillShowNetFrameCheck(folder));
  // Needed is 4.7.2 and installed is 4.6.1590: the second part decides, 6 against 7, and the large
  // third number does not make up for it.
  installed(L"4.6.01590");
  EXPECT_TRUE(WillShowNetFrameCheck(folder));
  // [Text] before [Settings], and lines far longer than a line buffer.
  test_support::WriteFile(dir.file("NetFrameCheck.db"),
                          "[Text]\n[Settings]\nNetFrameworkVersion=9\n");
  // Version 9 is above the installed 4.6, so a requirement that had been read would give true. The
  // answer false shows that reading ends at [Text].
  EXPECT_FALSE(WillShowNetFrameCheck(folder));
  test_support::WriteFile(dir.file("NetFrameCheck.db"),
                          "[Settings]\n" + std::string(5000, '=') + "\nNetFrameworkVersion=9.1\n");
  // The 5000 characters before the entry must count as one line; a reader with a fixed buffer
  // could lose its place and miss the version behind them.
  EXPECT_EQ(ReadNeededNetFrameworkVersion(folder), L"9.1\n");
}

}  // namespace
