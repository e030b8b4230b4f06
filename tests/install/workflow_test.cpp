// The install workflow against nginx (HTTPS, test CA), the stand-in of the maker's services and
// the signed sample product setup, with a recording window in place of the main window. The
// system trust store holds nginx's CA and a second code-signing CA that is not the maker's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "config/configure.h"
#include "download/download_impl.h"
#include "download/download_task_manager.h"
#include "download/source_selection.h"
#include "download_test_support.h"
#include "install/install_workflow.h"
#include "install/work_files.h"
#include "nginx_server.h"
#include "platform/elf_version.h"
#include "platform/paths.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "signed_setups.h"
#include "squid_proxy.h"
#include "standin_client.h"
#include "telemetry/usage_events.h"
#include "test_support.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

const std::string kSampleDir = SAMPLE_PRODUCT_DIR;
const std::string kSetup = kSampleDir + "/lumarest-studio-setup";
const std::string kMakersCa = kSampleDir + "/test-ca";  // what the build trusts for setups
const std::string kForeignCa = FOREIGN_CA_DIR;          // same names, another key

using test_support::SignedBy;

// The unsigned sample setup with another version stamp.
std::string SetupStamped(const platform::FileVersion& version) {
  return test_support::WithVersionStamp(ReadFile(UNSIGNED_SETUP), version);
}

struct Event {
  std::string category, action, label;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.category << " / " << e.action << " / " << e.label;
}

class RecordingSink final : public IUsageEventSink {
 public:
  int reportEvent(const std::string& category, const std::string& action, const std::string& label,
                  bool sendNow) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({category, action, label});
      if (sendNow) immediate_ = true;
    }
    if (onEvent) onEvent({category, action, label});
    return 0;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Called on the reporting thread after each event is recorded.
  std::function<void(const Event&)> onEvent;
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool has(const Event& event) const {
    const auto all = events();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  bool anyImmediate() const { return immediate_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool immediate_ = false;
};

// The main window as the workflow sees it: control changes recorded in order.
class RecordingWindow final : public InstallWorkflowHost, public InstallProgressDisplay {
 public:
  explicit RecordingWindow(std::unique_ptr<CConfigure> configuration)
      : config(std::move(configuration)) {}

  CConfigure& Configuration() override { return *config; }
  std::int32_t LanguageIndexValue() const override { return languageIndex; }
  bool Retried() const override { return retried; }
  std::int32_t DownloaderId() const override { return 188; }
  InstallProgressDisplay& ProgressDisplay() override { return *this; }
  std::wstring InstallDir() const override { return installDir; }
  void SetAdviceUrl(const std::wstring& url) override { adviceUrl = url; }
  std::optional<std::wstring> ControlText(const std::string& name) const override {
    const auto found = labels.find(name);
    if (found == labels.end()) return std::nullopt;
    return found->second;
  }
  void ShowMessageBox(int kind) override { calls.push_back("box " + std::to_string(kind)); }
  void EnableCloseButton() override { calls.push_back("enable close"); }
  void ShowInstallFailed() override { calls.push_back("failed page"); }
  void LeaveInstallingPage() override { calls.push_back("leave"); }
  void OpenProductPage(const std::wstring& address) override {
    calls.push_back("open " + platform::ToUtf8(address));
  }
  void RecordProductLanguage() override { calls.push_back("record language"); }
  void showInstallProgress(float percent) override {
    std::lock_guard lock(progressMutex);
    progress.push_back(static_cast<int>(percent));
  }
  int downloaderType() const override { return config->Downloader_type; }

  std::unique_ptr<CConfigure> config;
  std::int32_t languageIndex = 0;
  bool retried = false;
  std::wstring installDir;
  std::wstring adviceUrl;
  std::map<std::string, std::wstring> labels;
  std::vector<std::string> calls;
  std::mutex progressMutex;
  std::vector<int> progress;
};

class WorkflowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new test_support::NginxServer;
    standIn_ = new test_support::ServiceStandIn;
    caBundle_ = new test_support::TempDir;
    WriteFile(caBundle_->file("ca.pem"),
              ReadFile(nginx_->caCertificate()) + ReadFile(kForeignCa + "/ca.pem"));
    std::filesystem::copy_file(kSetup, nginx_->root() + "/setup.exe",
                               std::filesystem::copy_options::overwrite_existing);
    // The same setup, one payload byte changed after signing.
    std::string tampered = ReadFile(kSetup);
    tampered[tampered.size() / 3] ^= 0x5a;
    WriteFile(nginx_->root() + "/tampered.exe", tampered);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete standIn_;
    delete caBundle_;
  }

  void SetUp() override {
    setenv("SSL_CERT_FILE", caBundle_->file("ca.pem").c_str(), 1);
    setenv("LUMAREST_SAMPLE_SETUP_MS", "300", 1);
    SetUsageEventSink(&sink);
    standIn_->clearRequests();
    settings.exceptionUrl = standIn_->exceptionUrl();
    settings.installerWait = {20, 250};  // five seconds
  }
  void TearDown() override {
    SetUsageEventSink(nullptr);
    unsetenv("SSL_CERT_FILE");
    unsetenv("LUMAREST_SAMPLE_SETUP_MS");
  }

  // A configuration from the server for the sample product at nginx's path.
  RecordingWindow& Window(const std::string& path = "/setup.exe") {
    auto config = std::make_unique<CConfigure>(188, 1033, 127);
    config->loadState = CConfigure::kLoaded;
    config->loadSource = LoadSource::Xml;
    config->Downloader_type = kFirstServerUrl;
    config->Software_name = L"Lumarest Studio";
    config->Software_version = L"1.0.0.0";
    config->Process_name = L"LumarestStudio";
    config->Download_url = platform::FromUtf8(nginx_->httpsUrl(path));
    config->urlList = {config->Download_url};
    std::string md5 = ReadFile(kSetup + ".md5");
    md5.erase(md5.find_last_not_of("\r\n") + 1);
    config->Md5 = platform::FromUtf8(md5);
    window_ = std::make_unique<RecordingWindow>(std::move(config));
    window_->installDir = platform::FromNativePath(system_.root() + "/opt/Orvane/Lumarest Studio");
    return *window_;
  }

  std::wstring DownloadedSetup() const {
    std::wstring workDir;
    EXPECT_TRUE(PrepareWorkDir(*window_->config, &workDir));
    return DownloadPath(workDir, *window_->config);
  }
  bool ProductInstalled() const {
    return std::filesystem::exists(platform::ToNativePath(window_->installDir) + "/LumarestStudio");
  }
  std::vector<std::string> ReportBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : standIn_->requests("/api/exception/send"))
      bodies.push_back(request.body);
    return bodies;
  }

  static test_support::NginxServer* nginx_;
  static test_support::ServiceStandIn* standIn_;
  static test_support::TempDir* caBundle_;
  test_support::RedirectedSystem system_;
  RecordingSink sink;
  InstallWorkflowSettings settings;
  std::unique_ptr<RecordingWindow> window_;
};

test_support::NginxServer* WorkflowTest::nginx_ = nullptr;
test_support::ServiceStandIn* WorkflowTest::standIn_ = nullptr;
test_support::TempDir* WorkflowTest::caBundle_ = nullptr;

// The folder and language the user chose, neither of them the setup's own default.
TEST_F(WorkflowTest, InstallsTheSignedProductAndEndsOnTheFinishPage) {
  RecordingWindow& window = Window();
  const std::string folder = system_.root() + "/srv/Studio Apps/Lumarest Studio";
  window.installDir = platform::FromNativePath(folder);
  window.languageIndex = 5;  // French
  window.labels["product_url_english"] = L"https://www.lumarest.test/studio";
  window.labels["product_url_french"] = L"https://www.lumarest.test/fr/studio";
  RunInstallWorkflow(window, settings);

  EXPECT_EQ(window.calls, (std::vector<std::string>{"open https://www.lumarest.test/fr/studio",
                                                    "record language", "enable close", "leave"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/LumarestStudio"));
  EXPECT_FALSE(std::filesystem::exists(system_.root() + "/opt"));
  // The setup ran with the silent switches: its log is where /LOG named it, in the work folder,
  // and says where it installed and in which language.
  const std::filesystem::path workDir =
      std::filesystem::path(platform::ToNativePath(DownloadedSetup())).parent_path();
  std::string setupLog;
  for (const auto& entry : std::filesystem::directory_iterator(workDir)) {
    if (entry.path().filename().string().rfind("Lumarest Studio_Setup_", 0) == 0)
      setupLog = ReadFile(entry.path());
  }
  EXPECT_NE(setupLog.find("   Dest folder: " + folder + "\n"), std::string::npos) << setupLog;
  EXPECT_NE(setupLog.find("   Dest filename: " + folder + "/LumarestStudio\n"), std::string::npos)
      << setupLog;
  EXPECT_NE(setupLog.find("   Language: fr\n"), std::string::npos) << setupLog;
  // Executable only now that its signature passed.
  EXPECT_NE(std::filesystem::status(platform::ToNativePath(DownloadedSetup())).permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  {
    std::lock_guard lock(window.progressMutex);
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress.back(), 100);
    EXPECT_NE(std::find(window.progress.begin(), window.progress.end(), 91), window.progress.end());
  }
  const std::vector<Event> expected = {
      {"DownloaderInfo", "BeginDownload001", ""},     {"Download", "3.Downloading...", "First"},
      {"DownloaderInfo00", "DownloadSuccess001", ""}, {"DownloaderInfo", "BeginInstall001", ""},
      {"Download", "4.DownFinsh", "First"},           {"Download", "5.ProgramInstall", "First"},
      {"DownloaderInfo00", "InstallFinish001", ""},   {"Download", "6.ProgramFinsh", "First"}};
  std::vector<Event> seen;
  for (const Event& event : sink.events()) {
    if (std::find(expected.begin(), expected.end(), event) != expected.end()) seen.push_back(event);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(sink.has({"DownloadTime", "Server", "0s"}) ||
              sink.has({"DownloadTime", "Server", "[1~10s]"}));
  EXPECT_EQ(sink.events().back().action, "InstalllProgramTime");
  EXPECT_FALSE(sink.anyImmediate());
  EXPECT_TRUE(ReportBodies().empty());
  EXPECT_EQ(window.adviceUrl, window.config->Download_url);
}

TEST_F(WorkflowTest, ADigestMismatchIsReportedAndTheProductStillInstalls) {
  RecordingWindow& window = Window();
  window.config->Md5 = L"0123456789abcdef0123456789abcdef";
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(ReportBodies(),
            std::vector<std::string>{"pid=188&type=2&exception_code=MD5_Check_Fail_Cfg1"});
  EXPECT_TRUE(ProductInstalled());
  EXPECT_EQ(window.calls.back(), "leave");
}

TEST_F(WorkflowTest, AFailedSignatureEndsWithBoxSevenAndNeverRunsTheSetup) {
  RecordingWindow& window = Window("/tampered.exe");
  // The configured digest is the delivered file's: only its signature fails.
  window.config->Md5 = platform::FromUtf8(test_support::Md5Sum(nginx_->root() + "/tampered.exe"));
  window.retried = true;
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"box 7", "enable close", "failed page", "leave"}));
  EXPECT_TRUE(sink.has({"DownloaderInfo00", "DownloaderFailed", "-5"}));
  EXPECT_FALSE(sink.has({"Download", "5.ProgramInstall", "Retry"}));
  EXPECT_FALSE(ProductInstalled());
  EXPECT_EQ(ReportBodies(),
            std::vector<std::string>{"pid=188&type=2&exception_code=Hash_Check_Fail_Cfg1"});
  // The download stays (box 7 removes it through message 1028) and was never made executable.
  const std::string setup = platform::ToNativePath(DownloadedSetup());
  ASSERT_TRUE(std::filesystem::exists(setup));
  EXPECT_EQ(std::filesystem::status(setup).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
}

// Each result of a download that did not end in a file: its label, its box, the failure page.
TEST_F(WorkflowTest, FailedDownloadsEndOnTheFailurePageWithTheirBox) {
  struct Case {
    int result;
    const char* label;
    int box;
  };
  for (const Case& c : {Case{-1, "-1", 8}, Case{-2, "-2", 9}, Case{-3, "-3", 10},
                        Case{-4, "-4", 10}, Case{7, "Unknown", 8}}) {
    SCOPED_TRACE(c.result);
    RecordingWindow& window = Window();
    int downloads = 0;
    settings.download = [&](const std::wstring&, const std::wstring&) {
      ++downloads;
      return c.result;
    };
    RunInstallWorkflow(window, settings);
    EXPECT_EQ(downloads, 1);  // one address only: no retry for -4
    EXPECT_EQ(window.calls, (std::vector<std::string>{"box " + std::to_string(c.box),
                                                      "enable close", "failed page", "leave"}));
    EXPECT_TRUE(sink.has({"DownloaderInfo00", "DownloaderFailed", c.label}));
    EXPECT_TRUE(sink.has({"Other", "DownErrorCode", "error" + std::to_string(c.result)}));
  }
  std::wstring count;
  EXPECT_EQ(readUninstallValue(L"Lumarest Studio", kCdnFailureValue, &count), 1);
  EXPECT_EQ(count, L"1");  // only the -4 counted a CDN failure
}

// A proxy that refuses the credentials it was given ends the run at once on the no-connection
// road, with the refusal in the log, and the setup never starts.
TEST_F(WorkflowTest, AProxyRefusingTheCredentialsEndsWithBoxEight) {
  test_support::SquidProxy squid;
  const std::string proxy = squid.address(test_support::SquidProxy::kUser, "not-the-password");
  setenv("https_proxy", proxy.c_str(), 1);
  RecordingWindow& window = Window();
  {
    download_test::LogRecorder log;
    RunInstallWorkflow(window, settings);
    EXPECT_GE(
        log.countStartingWith(" [Error]: proxy requires authentication: http://***@127.0.0.1:" +
                              std::to_string(squid.port()) + " answered 407 for "),
        1);
  }
  unsetenv("https_proxy");
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"box 8", "enable close", "failed page", "leave"}));
  EXPECT_TRUE(sink.has({"DownloaderInfo00", "DownloaderFailed", "-1"}));
  EXPECT_FALSE(ProductInstalled());
  // No loop of attempts: the size probe asked once (a challenge and one answer at most).
  const std::string setup = nginx_->httpsUrl("/setup.exe");
  int tunnels = 0;
  for (const auto& request : squid.settledAccessLog())
    tunnels += request.url == setup.substr(8, setup.find('/', 8) - 8);
  EXPECT_GE(tunnels, 1);
  EXPECT_LE(tunnels, 2);
}

TEST_F(WorkflowTest, AGivenUpSourceIsRetriedOnceFromTheNextAddress) {
  RecordingWindow& window = Window();
  const std::wstring second = window.config->Download_url + L"?mirror";
  window.config->urlList.push_back(second);
  std::vector<std::wstring> addresses;
  settings.download = [&](const std::wstring& url, const std::wstring& path) {
    addresses.push_back(url);
    if (addresses.size() == 1) {
      WriteFile(platform::ToNativePath(TaskFilePath(path)), "<tasks/>");
      return CDownLoadImpl::kDownloadCdnGaveUp;
    }
    EXPECT_FALSE(std::filesystem::exists(platform::ToNativePath(TaskFilePath(path))));
    std::filesystem::copy_file(kSetup, platform::ToNativePath(path),
                               std::filesystem::copy_options::overwrite_existing);
    return CDownLoadImpl::kDownloadDone;
  };
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(addresses, (std::vector<std::wstring>{window.config->Download_url, second}));
  EXPECT_EQ(window.adviceUrl, second);
  EXPECT_TRUE(ProductInstalled());
}

// Setups started by this process that still exist, zombies included (the servers are children
// too).
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string status = ReadFile(entry.path().string() + "/status");
    const auto at = status.find("\nPPid:\t");
    if (status.rfind("Name:\tsetup", 0) == 0 && at != std::string::npos &&
        std::atoi(status.c_str() + at + 7) == getpid())
      children.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return children;
}

// The setup is left running at the time-out, and reaped once it ends.
TEST_F(WorkflowTest, ASetupThatOutlivesItsTimeEndsWithBoxSixAndIsReapedLater) {
  setenv("LUMAREST_SAMPLE_SETUP_MS", "3000", 1);
  RecordingWindow& window = Window();
  settings.installerWait = {2, 100};
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"failed page", "box 6", "leave"}));
  EXPECT_TRUE(sink.has({"DownloaderInfo", "InstallFailed", ""}));
  EXPECT_FALSE(Children().empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Children().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Children().empty());
}

// A signed setup of the configured version that this machine cannot run (built for another
// processor): the run ends at once as timed out, without waiting out the full time for a process
// that never started.
TEST_F(WorkflowTest, ASetupThatCannotBeStartedEndsAtOnce) {
  RecordingWindow& window = Window();
  std::string foreign = ReadFile(UNSIGNED_SETUP);
  foreign[18] = 0x28;  // e_machine: ARM
  foreign[19] = 0;
  const std::string signedFile = SignedBy(kMakersCa, foreign);
  settings.installerWait = {};  // the real eight minutes
  settings.download = [&](const std::wstring&, const std::wstring& path) {
    WriteFile(platform::ToNativePath(path), signedFile);
    return CDownLoadImpl::kDownloadDone;
  };
  window.config->Md5.clear();
  const auto start = std::chrono::steady_clock::now();
  RunInstallWorkflow(window, settings);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"failed page", "box 6", "leave"}));
}

// A command line over the setup's limit (a folder the checks before the run did not see) is
// refused whole rather than cut: the setup is not started, the run ends as one that could not
// start it.
TEST_F(WorkflowTest, ACommandLineOverTheLimitStartsNoSetup) {
  RecordingWindow& window = Window();
  std::string deep = system_.root() + "/opt";
  while (deep.size() < 1100) deep += "/" + std::string(99, 'a');
  window.installDir = platform::FromNativePath(deep);
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"failed page", "box 6", "leave"}));
  EXPECT_FALSE(std::filesystem::exists(system_.root() + "/opt"));
}

// Whatever the signature and the version say no to ends in box 7 and never runs: each file below
// is what the download (or the folder beside the installer) delivers, with the configured digest.
TEST_F(WorkflowTest, RefusedSetupsEndWithBoxSevenAndNeverRun) {
  test_support::TempDir dir;
  const std::string marker = dir.file("ran");
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
  const struct {
    const char* what;
    std::string bytes;
    bool besideTheInstaller;
  } cases[] = {
      {"signed by a CA of the system store that is not the maker's",
       SignedBy(kForeignCa, ReadFile(UNSIGNED_SETUP)), false},
      {"an older version, signed by the maker", SignedBy(kMakersCa, SetupStamped({0, 9, 0, 0})),
       false},
      {"no version stamp, signed by the maker", SignedBy(kMakersCa, script), false},
      {"unsigned, beside the installer", ReadFile(UNSIGNED_SETUP), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink.clear();
    standIn_->clearRequests();
    RecordingWindow& window = Window();
    WriteFile(dir.file("delivered"), c.bytes);
    window.config->Md5 = platform::FromUtf8(test_support::Md5Sum(dir.file("delivered")));
    test_support::TempDir beside;
    int downloads = 0;
    settings.localPackageFolder.clear();
    if (c.besideTheInstaller) {
      WriteFile(beside.file(platform::ToNativePath(GetDownloadFileName(*window.config))), c.bytes);
      settings.localPackageFolder = platform::FromNativePath(beside.path());
    }
    settings.download = [&](const std::wstring&, const std::wstring& path) {
      ++downloads;
      WriteFile(platform::ToNativePath(path), c.bytes);
      return CDownLoadImpl::kDownloadDone;
    };
    RunInstallWorkflow(window, settings);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"box 7", "enable close", "failed page", "leave"}));
    EXPECT_TRUE(sink.has({"DownloaderInfo00", "DownloaderFailed", "-5"}));
    EXPECT_FALSE(sink.has({"Download", "5.ProgramInstall", "First"}));
    EXPECT_EQ(ReportBodies(),
              std::vector<std::string>{"pid=188&type=2&exception_code=Hash_Check_Fail_Cfg1"});
    EXPECT_EQ(downloads, c.besideTheInstaller ? 0 : 1);
    EXPECT_FALSE(ProductInstalled());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// The setup runs from the descriptor its checks read: a program put in its place after the
// checks, just before the start, never runs.
TEST_F(WorkflowTest, WhatWasCheckedIsWhatRuns) {
  RecordingWindow& window = Window();
  test_support::TempDir dir;
  const std::string marker = dir.file("ran");
  const std::string impostor = dir.file("impostor");
  WriteFile(impostor, "#!/bin/sh\ntouch '" + marker + "'\n");
  std::filesystem::permissions(impostor, std::filesystem::perms(0755));
  const std::string setup = platform::ToNativePath(DownloadedSetup());
  // A new file under the setup's name, as anyone allowed to change its folder could make it.
  sink.onEvent = [&](const Event& event) {
    if (event.action == "4.DownFinsh") std::filesystem::rename(impostor, setup);
  };
  RunInstallWorkflow(window, settings);
  sink.onEvent = nullptr;
  EXPECT_EQ(window.calls, (std::vector<std::string>{"record language", "enable close", "leave"}));
  EXPECT_TRUE(ProductInstalled());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(WorkflowTest, AWorkFolderThatCannotBeMadeEndsOnTheFailurePage) {
  RecordingWindow& window = Window();
  // A file where the work folder goes.
  WriteFile(platform::ToNativePath(platform::GetTempFolder() + GetProductStem(*window.config)),
            "x");
  RunInstallWorkflow(window, settings);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"box 8", "enable close", "failed page", "leave"}));
  EXPECT_TRUE(sink.has({"DownloaderInfo00", "DownloaderFailed", "Unknown"}));
}

// What an earlier run left: a finished download is kept only when its record names this version
// and digest, an unfinished one (no record) only when this program wrote its task file for the
// address about to be downloaded.
TEST(CheckPreviousDownload, KeepsACheckedDownloadOrOneToResume) {
  const std::wstring md5 = L"0123456789abcdef0123456789abcdef";
  const std::string address = "https://dl.example/setup.exe";
  const std::string thisProgram = CDownloadTaskManager::programVersion();
  const auto stamped = [](const std::string& stampedAddress, const std::string& program) {
    return "<TaskInfo Address=\"" + stampedAddress + "\" ProgramVersion=\"" + program +
           "\"><TasksCount>1</TasksCount></TaskInfo>";
  };
  struct Case {
    const char* name;
    const char* record;  // nullptr: no check record
    std::string taskFile;
    bool kept;
  };
  for (const Case& c : {
           Case{"checked", "1.0###0123456789abcdef0123456789abcdef\n", "<tasks/>", true},
           Case{"checked in upper case", "1.0###0123456789ABCDEF0123456789ABCDEF", "<tasks/>",
                true},
           Case{"checked against Md5_extra", "1.0###ffffffffffffffffffffffffffffffff", "<tasks/>",
                true},
           Case{"checked for another version", "1.1###0123456789abcdef0123456789abcdef",
                stamped(address, thisProgram), false},
           Case{"record without separator", "1.0 0123456789abcdef0123456789abcdef", "<tasks/>",
                false},
           Case{"unfinished, this program, this address", nullptr, stamped(address, thisProgram),
                true},
           Case{"unfinished, another address", nullptr,
                stamped("https://other.example/setup.exe", thisProgram), false},
           Case{"unfinished, another program version", nullptr,
                stamped(address, thisProgram + "9.9"), false},
           Case{"unfinished, task file without stamp", nullptr, "<TaskInfo/>", false},
           Case{"unfinished, task file unreadable", nullptr, "<TaskInfo", false},
       }) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const std::string download = dir.file("setup.exe");
    WriteFile(download, "x");
    WriteFile(download + ".xml", c.taskFile);
    if (c.record) WriteFile(download + ".db", c.record);
    CheckPreviousDownload(platform::FromNativePath(download), L"1.0", md5,
                          L"ffffffffffffffffffffffffffffffff", platform::ToWide(address));
    EXPECT_EQ(std::filesystem::exists(download), c.kept);
    EXPECT_EQ(std::filesystem::exists(download + ".xml"), c.kept);
    EXPECT_FALSE(std::filesystem::exists(download + ".db"));
  }
  // A task file without its download goes, however well it fits.
  for (const char* record :
       {"1.0###0123456789abcdef0123456789abcdef", static_cast<const char*>(nullptr)}) {
    test_support::TempDir dir;
    WriteFile(dir.file("setup.exe.xml"), stamped(address, thisProgram));
    if (record) WriteFile(dir.file("setup.exe.db"), record);
    CheckPreviousDownload(platform::FromNativePath(dir.file("setup.exe")), L"1.0", md5, L"",
                          platform::ToWide(address));
    EXPECT_FALSE(std::filesystem::exists(dir.file("setup.exe.xml")));
  }
}

TEST(WorkflowTexts, DurationsAndProductPages) {
  for (const auto& [ms, text] :
       std::vector<std::pair<std::uint32_t, std::string>>{{400, "0s"},
                                                          {1000, "[1~10s]"},
                                                          {10900, "[1~10s]"},
                                                          {20000, "[11~20s]"},
                                                          {21000, "[21~30s]"},
                                                          {25000, "[21~30s]"},
                                                          {30000, "[21~30s]"}})
    EXPECT_EQ(DownloadDurationText(ms), text) << ms;
  EXPECT_EQ(InstallMinutesText(0), "0.0");
  EXPECT_EQ(InstallMinutesText(90000), "1.5");
  EXPECT_EQ(InstallMinutesText(59400), "1.0");  // 0.99 minutes, cut to two decimals, then %.1f
  EXPECT_EQ(ProductPageLabel(0), "product_url_english");
  EXPECT_EQ(ProductPageLabel(16), "product_url_thai");
  EXPECT_EQ(ProductPageLabel(17), "");
}

}  // namespace
