// The Debian package unpacked into a scratch root (dpkg-deb -x, no dpkg database touched): its
// files, its control fields, and the installed executable and library doing what they should.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/elf_version.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;

// Standard output of a command (standard error joins it when asked), and its exit status.
std::pair<int, std::string> Command(const std::vector<std::string>& argv, bool withErrors = false) {
  std::vector<std::string> words = argv;
  // The inserted words make sh run exec "$@" 2>&1 with the second "sh" as $0, so the command's own
  // words arrive as $1 onwards and keep their spaces. Through exec the shell becomes the command,
  // and the exit status read below is the command's.
  if (withErrors) words.insert(words.begin(), {"sh", "-c", "exec \"$@\" 2>&1", "sh"});
  ChildProcess child(words);
  std::string out, line;
  while (!(line = child.readLine(30000)).empty()) out += line + "\n";
  const int status = child.wait(30000);
  // A negative wait result or a death by signal becomes -1, which no caller's comparison with 0
  // can take for success.
  return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Command ends each line it collects with a line feed, so a one-line field arrives as "amd64\n"
// and has to lose it before an exact comparison. Line feeds inside the text stay.
std::string WithoutLineEnds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string PackagePath() {
  // Directory order is unspecified, so with several .deb files any of them may be picked; with
  // none the result is empty, which SetUp reports.
  for (const auto& entry : fs::directory_iterator(PACKAGE_DIR)) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  return {};
}

// The package is unpacked once for the suite and every test reads that one tree, so a test that
// changed it would affect those after it.
class UnpackedPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    package_ = PackagePath();
    root_ = std::make_unique<test_support::TempDir>();
    // Failure is only recorded here. SetUp asserts on it, so each test fails with the reason and
    // its body is not run. Without a package nothing is extracted and extracted_ stays at -1.
    if (!package_.empty()) extracted_ = Command({"dpkg-deb", "-x", package_, root_->path()}).first;
  }
  static void TearDownTestSuite() { root_.reset(); }
  void SetUp() override {
    ASSERT_FALSE(package_.empty()) << "no package in " << PACKAGE_DIR;
    ASSERT_EQ(extracted_, 0) << "dpkg-deb -x failed on " << package_;
  }

  // Asks the .deb itself, since dpkg-deb -x unpacks only the file tree and leaves the control
  // fields out.
  static std::string Field(const std::string& name) {
    return WithoutLineEnds(Command({"dpkg-deb", "-f", package_, name}).second);
  }
  // A path with a leading slash works too, as Linux reads a doubled slash as one.
  static std::string Installed(const std::string& path) { return root_->path() + "/" + path; }

  static inline std::string package_;
  static inline std::unique_ptr<test_support::TempDir> root_;
  static inline int extracted_ = -1;
};

TEST_F(UnpackedPackage, HoldsItsFilesUnderUsrOnly) {
  const std::string lib = std::string("usr/") + PRIVATE_LIBDIR + "/libweblog.so";
  // The type of this braced list is deduced from its elements, so each one has to be a
  // std::string; a bare literal among them would not compile.
  for (const std::string& path :
       {std::string("usr/bin/lumarest-installer"), lib,
        std::string("usr/share/polkit-1/actions/com.lumarest.installer.policy"),
        std::string("usr/share/applications/lumarest-installer.desktop"),
        std::string("usr/share/icons/hicolor/256x256/apps/lumarest-installer.png"),
        std::string("usr/share/man/man1/lumarest-installer.1.gz"),
        std::string("usr/share/doc/lumarest-installer/copyright"),
        std::string("usr/share/doc/lumarest-installer/changelog.gz")}) {
    EXPECT_TRUE(fs::is_regular_file(Installed(path))) << path;
  }
  struct stat info {};
  ASSERT_EQ(stat(Installed("usr/bin/lumarest-installer").c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits, so a mode of 04755 fails as well as a
  // missing execute bit.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  for (const auto& entry : fs::directory_iterator(root_->path())) {
    EXPECT_EQ(entry.path().filename(), "usr") << "outside /usr: " << entry.path();
  }
}

TEST_F(UnpackedPackage, ControlNamesVersionAndTheLibrariesItNeeds) {
  EXPECT_EQ(Field("Package"), "lumarest-installer");
  EXPECT_EQ(Field("Version"), PROJECT_VERSION_TEXT);
  // Compared with the architecture of the machine running the test, which later has to execute the
  // unpacked program.
  EXPECT_EQ(Field("Architecture"),
            WithoutLineEnds(Command({"dpkg", "--print-architecture"}).second));
  const std::string depends = Field("Depends");
  // From dpkg-shlibdeps, as well as those named by hand.
  for (const char* dependency : {"libc6", "libcurl4", "libx11-6", "libcairo2", "libpango-1.0-0",
                                 "libzip4", "libtinyxml2", "pkexec", "xdg-utils"}) {
    // A substring match lets version bounds and longer package names through: "libzip4t64 (>=
    // 1.7)" satisfies "libzip4".
    EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " in " << depends;
  }
}

TEST_F(UnpackedPackage, InstalledExecutableLoadsItsLibraryAndCarriesTheVersion) {
  const std::string executable = Installed("usr/bin/lumarest-installer");
  // Without a display it says so and ends with 0: everything it links was found.
  test_support::TempDir system;
  // Removing DISPLAY forces the path without a display, and the scratch system root redirects the
  // program's system locations. Standard error is joined in, so the message is found on either
  // stream.
  const auto [status, output] =
      Command({"env", "-u", "DISPLAY", "LUMAREST_SYSTEM_ROOT=" + system.path(), executable}, true);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("no X display"), std::string::npos) << output;

  const auto version = platform::ReadElfFileVersion(executable);
  ASSERT_TRUE(version.has_value()) << "stripping lost the version stamp";
  EXPECT_EQ(std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "." +
                std::to_string((*version)[2]) + "." + std::to_string((*version)[3]),
            PROJECT_VERSION_TEXT);
}

TEST_F(UnpackedPackage, WebLogLibraryExportsItsFunctions) {
  // RTLD_NOW resolves every function reference during loading, so a missing symbol fails here and
  // not at a first call. RTLD_LOCAL keeps the library's names from serving libraries loaded later.
  void* library = dlopen(Installed(std::string("usr/") + PRIVATE_LIBDIR + "/libweblog.so").c_str(),
                         RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym looks names up exactly as exported, so these need C linkage; a mangled C++ name would
  // not be found.
  for (const char* name : {"CreateExportObj", "DestroyExportObj", "NSISLog"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}

TEST_F(UnpackedPackage, PolicyAndDesktopEntryNameTheInstalledFiles) {
  const std::string policy =
      test_support::ReadFile(Installed("usr/share/polkit-1/actions/com.lumarest.installer.policy"));
  // The closing quote and bracket before the path and the "<" after it pin the whole value, so a
  // longer path with this one inside does not match.
  EXPECT_NE(
      policy.find(std::string("\"org.freedesktop.policykit.exec.path\">") + INSTALLED_PATH + "<"),
      std::string::npos)
      << policy;
  // One prompt per run, kept for no other process of the session.
  EXPECT_EQ(policy.find("auth_admin_keep"), std::string::npos) << policy;
  EXPECT_NE(policy.find("<allow_active>auth_admin</allow_active>"), std::string::npos) << policy;
  EXPECT_TRUE(fs::is_regular_file(Installed(INSTALLED_PATH)));

  const std::string desktop = Installed("usr/share/applications/lumarest-installer.desktop");
  const auto [valid, complaints] = Command({"desktop-file-validate", desktop}, true);
  EXPECT_EQ(valid, 0) << complaints;
  const std::string entry = test_support::ReadFile(desktop);
  // Line feeds on both sides demand a whole line: "TryExec=lumarest-installer" or an Exec with
  // further arguments would not match.
  EXPECT_NE(entry.find("\nExec=lumarest-installer\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=lumarest-installer\n"), std::string::npos) << entry;
}

}  // namespace
