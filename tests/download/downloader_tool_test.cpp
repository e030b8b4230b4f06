// lumarest-fetch as its users run it: exit codes, resuming after SIGKILL, a full disk, no network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download_test_support.h"
#include "nginx_server.h"
#include "squid_proxy.h"
#include "test_support.h"

namespace {

using download_test::AsCdnAddress;
using test_support::ChildProcess;
using test_support::NginxServer;

// LeakSanitizer cannot run under strace: a sanitized tool would fail at exit.
constexpr const char* kNoLeakCheckUnderTrace = "ASAN_OPTIONS=detect_leaks=0";

constexpr int kExitDone = 0, kExitFailed = 1, kExitNoNetwork = 2, kExitStalled = 3,
              kExitCdnGaveUp = 4, kExitDigestDiffers = 5, kExitUsage = 64;

// Runs the tool with its standard error joined to standard output; returns the exit code (or
// 128 + signal) and the output.
std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment = {}) {
  test_support::TempDir outputDir;
  const std::string outputFile = outputDir.file("output.txt");
  std::string command = "exec '" LUMAREST_FETCH "'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  ChildProcess tool({"/bin/sh", "-c", command + " >'" + outputFile + "' 2>&1"}, environment);
  const int status = tool.wait(58000);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, test_support::ReadFile(outputFile)};
}

// Runs body in a child process with fresh namespaces of the given kinds (CLONE_NEWNET,
// CLONE_NEWNS). Returns body's result (200 from body means "not permitted" too), or -1 when such
// namespaces are not permitted here.
int InNewNamespaces(int kinds, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(kinds) != 0) _exit(200);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

TEST(DownloaderTool, DownloadsChecksTheDigestAndLeavesNothingBehind) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", (3 << 20) + 77);
  const std::string digest = test_support::Md5Sum(nginx.root() + "/setup.exe");
  test_support::TempDir dir;
  const std::string output = dir.file("setup.exe");
  const std::vector<std::string> trust = {"SSL_CERT_FILE=" + nginx.caCertificate()};

  auto [code, text] =
      RunTool({nginx.httpsUrl("/setup.exe"), output, "--workers", "4", "--md5", digest}, trust);
  EXPECT_EQ(code, kExitDone) << text;
  EXPECT_EQ(test_support::Md5Sum(output), digest);
  EXPECT_FALSE(test_support::ReadFile(output + ".xml").size());
  EXPECT_EQ(access((output + ".db").c_str(), F_OK), -1);
  // Not a terminal: plain progress lines, no carriage returns or escape sequences.
  EXPECT_NE(text.find("% "), std::string::npos) << text;
  EXPECT_NE(text.find("/s"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The last progress line and the summary give the average speed, never none.
  const auto summary = text.find("setup.exe complete: 3.0 MiB in ");
  ASSERT_NE(summary, std::string::npos) << text;
  EXPECT_NE(text.find(" s, average ", summary), std::string::npos) << text;
  EXPECT_EQ(text.find(" 0 B/s"), std::string::npos) << text;

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::tie(code, text) = RunTool({nginx.httpUrl("/setup.exe"), output, "--md5", upper, "--quiet"});
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(text, "");
  std::tie(code, text) = RunTool({nginx.httpUrl("/setup.exe"), dir.file("other.exe"), "--md5",
                                  "0123456789abcdef0123456789abcdef", "--fresh-connections"});
  EXPECT_EQ(code, kExitDigestDiffers) << text;
  EXPECT_NE(text.find("does not match MD5"), std::string::npos) << text;
}

TEST(DownloaderTool, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"http://127.0.0.1:1/a"},
      {"http://127.0.0.1:1/a", "out", "--workers", "0"},
      {"http://127.0.0.1:1/a", "out", "--workers", "many"},
      {"http://127.0.0.1:1/a", "out", "--md5", "xyz"},
      {"http://127.0.0.1:1/a", "out", "--bogus"},
      {"127.0.0.1/a", "out"},
      {"http://127.0.0.1:1/a", "out", "extra"},
      {"http://127.0.0.1:1/a", "out", "--proxy", "ftp://proxy.example:21"},
      {"http://127.0.0.1:1/a", "out", "--proxy", "http://proxy.example:3128/path"},
      {"http://127.0.0.1:1/a", "out", "--proxy", "http://p.example:1", "--no-proxy"},
      {"http://127.0.0.1:1/a", "out", "--limit-rate", "0"},
      {"http://127.0.0.1:1/a", "out", "--limit-rate", "-5k"},
      {"http://127.0.0.1:1/a", "out", "--limit-rate", "5x"},
      {"http://127.0.0.1:1/a", "out", "--limit-rate", "99999999999g"},
  };
  for (const auto& arguments : cases) {
    const auto [code, text] = RunTool(arguments);
    EXPECT_EQ(code, kExitUsage) << text;
    EXPECT_NE(text.find("usage: lumarest-fetch"), std::string::npos);
  }
  const auto [code, text] = RunTool({"--help"});
  EXPECT_EQ(code, kExitDone);
  EXPECT_NE(text.find("exit codes:"), std::string::npos);
}

// --proxy and --no-proxy come before the environment; without them the environment counts.
TEST(DownloaderTool, ProxyOptionsComeBeforeTheEnvironment) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", (2 << 20) + 1);
  const std::string url = nginx.httpUrl("/setup.exe");
  const std::string digest = test_support::Md5Sum(nginx.root() + "/setup.exe");
  test_support::SquidProxy squid;
  // Requests squid carried for the file with the credentials, every answered one logged.
  const auto carried = [&] {
    int count = 0;
    for (const auto& request : squid.settledAccessLog())
      count += request.url == url && request.user == test_support::SquidProxy::kUser;
    return count;
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string environmentProxy;
    bool throughTheProxy;
  };
  const Case cases[] = {
      {"--proxy", {"--proxy", squid.address()}, "http://127.0.0.1:1", true},
      {"--no-proxy", {"--no-proxy"}, squid.address(), false},
      {"the environment", {}, squid.address(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    std::vector<std::string> arguments = {url, dir.file("setup.exe"), "--md5", digest, "--quiet"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const int before = carried();
    const auto [code, text] = RunTool(arguments, {"http_proxy=" + c.environmentProxy});
    EXPECT_EQ(code, kExitDone) << text;
    EXPECT_EQ(carried() > before, c.throughTheProxy);
  }
}

// The rate holds for the download as a whole, all connections together. Only the lower bound is
// checked: a loaded machine can make a download slower, never faster.
TEST(DownloaderTool, LimitRateHoldsTheWholeDownloadToIt) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 4 << 20);
  test_support::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto [code, text] = RunTool({nginx.httpUrl("/setup.exe"), dir.file("setup.exe"),
                                     "--workers", "4", "--limit-rate", "1m", "--quiet"});
  EXPECT_EQ(code, kExitDone) << text;
  // 4 MiB at 1 MiB/s; libcurl lets each transfer start with a little ahead of its rate.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
}

TEST(DownloaderTool, ServerFailuresEndWithTheirExitCodes) {
  test_support::TempDir dir;
  const std::string content = dir.file("setup.exe");
  download_test::WriteRandomFile(content, 2 << 20);
  download_test::FaultServer server(content);
  auto [code, text] = RunTool({server.url("nosize"), dir.file("a.exe")});
  EXPECT_EQ(code, kExitFailed) << text;
  // A server that ignores ranges is read as one stream, even on a CDN address.
  std::tie(code, text) = RunTool({AsCdnAddress(server.url("ignore-range")), dir.file("b.exe")});
  EXPECT_EQ(code, kExitDone) << text;
  // A whole-file answer of another size ends at once, not after the stall limit.
  const auto begin = std::chrono::steady_clock::now();
  std::tie(code, text) = RunTool({server.url("short-200"), dir.file("d.exe")});
  EXPECT_EQ(code, kExitFailed) << text;
  EXPECT_NE(text.find("a file of another size"), std::string::npos) << text;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  std::tie(code, text) = RunTool({server.url("ok"), dir.file("no/folder/c.exe")});
  EXPECT_EQ(code, kExitFailed) << text;
}

TEST(DownloaderTool, AStalledServerEndsWithExitCodeThree) {
  test_support::TempDir dir;
  const std::string content = dir.file("setup.exe");
  download_test::WriteRandomFile(content, 1 << 20);
  download_test::FaultServer server(content);
  const auto [code, text] = RunTool({server.url("stall"), dir.file("a.exe")});
  EXPECT_EQ(code, kExitStalled) << text;
  EXPECT_NE(text.find("stalled"), std::string::npos) << text;
}

// Several addresses of one file: ranges come from each, and the result is one verified file.
TEST(DownloaderTool, FetchesRangesFromEveryMirrorOfTheSameFile) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 8 << 20);
  const std::string digest = test_support::Md5Sum(nginx.root() + "/setup.exe");
  download_test::FaultServer mirror(nginx.root() + "/setup.exe");  // same bytes, no ETag
  test_support::TempDir dir;
  const std::string output = dir.file("setup.exe");
  const auto [code, text] = RunTool(
      {nginx.httpUrl("/setup.exe"), mirror.url("ok"), output, "--workers", "4", "--md5", digest});
  EXPECT_EQ(code, kExitDone) << text;
  EXPECT_EQ(test_support::Md5Sum(output), digest);
  int nginxGets = 0;
  for (const auto& record : nginx.accessLog()) nginxGets += record.method == "GET";
  EXPECT_GT(nginxGets, 0);
  EXPECT_GT(mirror.stats()["ok"].second, 0);
  // One line per address with what it delivered.
  EXPECT_NE(text.find("lumarest-fetch: " + nginx.httpUrl("/setup.exe") + ": "), std::string::npos)
      << text;
  EXPECT_NE(text.find("lumarest-fetch: " + mirror.url("ok") + ": "), std::string::npos) << text;
}

// A mirror of another file is never asked for a range; one that fails every request, or that is
// far slower per connection than the main address, is dropped and the rest comes from the main
// address, without waiting for the mirror's time limits.
TEST(DownloaderTool, LeavesOutMirrorsOfAnotherFileAndDropsFailingOrMuchSlowerOnes) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 16 << 20);  // several seconds at 1 MiB/s per connection
  nginx.addRandomFile("other.exe", 3 << 20);
  // Another version of the file at the same size: nginx names it by another ETag (its time).
  nginx.addRandomFile("older.exe", 16 << 20, 8);
  const std::string older = nginx.root() + "/older.exe";
  const timespec yesterday[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, older.c_str(), yesterday, 0), 0);
  const std::string digest = test_support::Md5Sum(nginx.root() + "/setup.exe");
  download_test::FaultServer server(nginx.root() + "/setup.exe");
  const struct {
    std::string mirror;
    std::string reported;
  } cases[] = {
      {nginx.httpUrl("/other.exe"), "not used: size 3145728"},
      {nginx.httpUrl("/older.exe"), "not used: ETag "},
      {server.url("nosize"), "not used: no size"},
      {server.url("wrong-start"), " failed requests in a row"},
      {server.url("trickle"), "dropped: much slower"},  // 10 KiB/s against 1 MiB/s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    test_support::TempDir dir;
    const std::string output = dir.file("setup.exe");
    const auto [code, text] =
        RunTool({nginx.httpUrl("/slow/setup.exe"), c.mirror, output, "--workers", "4", "--md5",
                 digest, "--log", dir.file("log.txt")});
    EXPECT_EQ(code, kExitDone) << text;
    EXPECT_EQ(test_support::Md5Sum(output), digest);
    const auto line = text.find("lumarest-fetch: " + c.mirror + ": ");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.substr(line, text.find('\n', line) - line).find(c.reported), std::string::npos)
        << text;
    EXPECT_EQ(test_support::ReadFile(dir.file("log.txt")).find("Curl Time out"), std::string::npos);
  }
  // The size probe, and the warm-up of the second of the two slots (of four) it was given.
  EXPECT_EQ(server.stats()["trickle"].first, 2);
  int otherGets = 0;
  for (const auto& record : nginx.accessLog())
    otherGets +=
        record.method == "GET" && (record.uri == "/other.exe" || record.uri == "/older.exe");
  EXPECT_EQ(otherGets, 0);
  EXPECT_EQ(server.stats()["nosize"].second, 0);
}

// Ranges the task file records as finished, as [start, end] pairs; false when it does not parse.
bool FinishedRanges(const std::string& taskFile,
                    std::vector<std::pair<long long, long long>>& finished) {
  finished.clear();
  tinyxml2::XMLDocument document;
  if (document.LoadFile(taskFile.c_str()) != tinyxml2::XML_SUCCESS || !document.RootElement())
    return false;
  for (auto* task = document.RootElement()->FirstChildElement("Task"); task;
       task = task->NextSiblingElement("Task")) {
    std::int64_t start = 0, end = 0, downloaded = 0;
    task->FirstChildElement("StartPos")->QueryInt64Text(&start);
    task->FirstChildElement("EndPos")->QueryInt64Text(&end);
    task->FirstChildElement("DownloadedPos")->QueryInt64Text(&downloaded);
    if (downloaded == end) finished.emplace_back(start, end);
  }
  return true;
}

// Checks that no GET of one run (from logBefore on, on connections opened by that run) asked for
// a range the task file had as finished when the run started.
void ExpectNoFinishedRangeFetched(const std::vector<test_support::AccessRecord>& log,
                                  std::size_t logBefore,
                                  const std::vector<std::pair<long long, long long>>& finished,
                                  int run) {
  // Earlier runs' connections may still be logged after this run's first size probe, but they
  // are older connections; this run's are those from its first HEAD (the size probe and the
  // workers' warm-ups) on.
  long long firstConnection = -1;
  for (std::size_t i = logBefore; i < log.size(); ++i)
    if (log[i].method == "HEAD" && (firstConnection < 0 || log[i].connection < firstConnection))
      firstConnection = log[i].connection;
  ASSERT_GE(firstConnection, 0) << "run " << run;
  for (std::size_t i = logBefore; i < log.size(); ++i) {
    if (log[i].method != "GET" || log[i].connection < firstConnection) continue;
    const long long from = std::atoll(log[i].range.c_str() + std::string("bytes=").size());
    for (const auto& [start, end] : finished) {
      EXPECT_FALSE(from >= start && from <= end)
          << "run " << run << " asked again for " << log[i].range << " of a finished range "
          << start << "-" << end;
    }
  }
}

// Killed once between writing a task file and renaming it into place, then three times as its
// task file records more finished ranges, then run to the end: every task file left behind
// parses, the file is right, and no run asks again for a range the task file had as finished.
TEST(DownloaderTool, ResumesAfterSigkillWithoutFetchingFinishedRangesAgain) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", 20 << 20);
  const std::string digest = test_support::Md5Sum(nginx.root() + "/setup.exe");
  test_support::TempDir dir;
  const std::string output = dir.file("setup.exe");
  const std::string taskFile = output + ".xml";
  // About a second per range: four workers need about five seconds for the whole file, and the
  // task file records four more finished ranges about every second, so each run has progress to
  // save before it is killed.
  const std::string url = nginx.httpUrl("/slow/setup.exe");
  const std::string workers = "4";
  std::vector<std::pair<long long, long long>> finished;
  int run = 1;

  {
    // Killed as it renames its second task file: the first one stays, the new one is left over.
    const std::size_t logBefore = nginx.settledAccessLog().size();
    ChildProcess tool(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
         "inject=rename,renameat,renameat2:error=EIO:signal=KILL:when=2", LUMAREST_FETCH, url,
         output, "--workers", workers, "--quiet"},
        {kNoLeakCheckUnderTrace});
    tool.wait();
    EXPECT_EQ(access((taskFile + ".partial").c_str(), F_OK), 0) << "no task file was cut short";
    ASSERT_TRUE(FinishedRanges(taskFile, finished)) << "run " << run;
    ExpectNoFinishedRangeFetched(nginx.settledAccessLog(), logBefore, {}, run);
  }

  for (++run; run <= 4; ++run) {
    const std::size_t logBefore = nginx.settledAccessLog().size();
    ChildProcess tool({LUMAREST_FETCH, url, output, "--workers", workers, "--quiet"});
    // Wait for the task file to record more finished ranges than at the last kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::pair<long long, long long>> now;
    int status = -1;  // the tool's, once it has ended on its own
    while ((!FinishedRanges(taskFile, now) || now.size() <= finished.size()) &&
           std::chrono::steady_clock::now() < deadline && (status = tool.wait(0)) == -1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == -1) {
      ASSERT_GT(now.size(), finished.size()) << "run " << run << " saved no progress";
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * (run - 2)));
      tool.kill(SIGKILL);
      status = tool.wait();
    }
    ExpectNoFinishedRangeFetched(nginx.settledAccessLog(), logBefore, finished, run);
    if (WIFEXITED(status)) {  // finished before it could be killed
      EXPECT_EQ(WEXITSTATUS(status), kExitDone);
      break;
    }
    // Killed while exiting after a complete download, its task file already removed.
    if (access(taskFile.c_str(), F_OK) != 0 && test_support::Md5Sum(output) == digest) break;
    ASSERT_TRUE(FinishedRanges(taskFile, finished)) << "the task file left by run " << run;
  }
  EXPECT_GE(run, 4) << "fewer kills than planned";
  if (run > 4) {
    const std::size_t logBefore = nginx.settledAccessLog().size();
    const auto [code, text] =
        RunTool({url, output, "--workers", workers, "--quiet", "--md5", digest});
    EXPECT_EQ(code, kExitDone) << text;
    ExpectNoFinishedRangeFetched(nginx.settledAccessLog(), logBefore, finished, run);
  }
  EXPECT_EQ(test_support::Md5Sum(output), digest);
}

// A task file must never claim bytes that a power cut could still lose: each checkpoint flushes
// the output's data, then the new task file, and only then renames it into place.
TEST(DownloaderTool, TheTaskFileReplacesTheOldOneOnlyAfterTheDataIsOnDisk) {
  NginxServer nginx;
  nginx.addRandomFile("setup.exe", (3 << 20) + 5);
  test_support::TempDir dir;
  const std::string trace = dir.file("trace.txt");
  ChildProcess tool(
      {"strace", "-f", "-qq", "-o", trace, "-e", "trace=fdatasync,fsync,rename,renameat,renameat2",
       LUMAREST_FETCH, nginx.httpUrl("/setup.exe"), dir.file("setup.exe"), "--quiet"},
      {kNoLeakCheckUnderTrace});
  const int status = tool.wait(58000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitDone) << status;
  bool dataSynced = false, taskFileSynced = false;
  int renames = 0;
  std::istringstream lines(test_support::ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" fdatasync(") != std::string::npos) dataSynced = true;
    if (line.find(" fsync(") != std::string::npos) taskFileSynced = true;
    if (line.find(" rename") == std::string::npos || line.find(".xml.partial") == std::string::npos)
      continue;
    ++renames;
    EXPECT_TRUE(dataSynced) << "rename " << renames << " before the output's data was flushed";
    EXPECT_TRUE(taskFileSynced) << "rename " << renames << " before the task file was flushed";
    dataSynced = taskFileSynced = false;
  }
  EXPECT_GE(renames, 2);
}

// A disk without room for the file is refused before anything is written; one that another
// writer fills mid-download never ends in success. Needs root to mount a small tmpfs (in a mount
// namespace of its own, so nothing outlives the test).
TEST(DownloaderTool, AFullDiskNeverReportsSuccess) {
  NginxServer nginx;
  nginx.addRandomFile("dl.setup.exe", 12 << 20);  // "dl.": gives up after 3 requests per range
  const struct {
    const char* name;
    const char* size;
    std::size_t filler;  // bytes another writer takes once the download has started
    int result;
  } cases[] = {
      {"too small from the start", "size=4m", 0, kExitFailed},
      {"filled mid-download", "size=16m", 10 << 20, kExitCdnGaveUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const std::string output = dir.file("setup.exe");
    const int result = InNewNamespaces(CLONE_NEWNS, [&] {
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 200;
      if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, c.size) != 0) return 200;
      ChildProcess tool({LUMAREST_FETCH, nginx.httpUrl("/crawl/dl.setup.exe"), output, "--quiet"});
      if (c.filler > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (access((output + ".xml").c_str(), F_OK) != 0 && tool.wait(0) == -1 &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        test_support::WriteFile(dir.file("filler"), std::string(c.filler, 'f'));
      }
      const int status = tool.wait(58000);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    });
    if (result < 0) TEST_NOT_PERMITTED_HERE("mounting a tmpfs is not permitted here (needs root)");
    EXPECT_EQ(result, c.result);
  }
}

// A network namespace with only loopback: the server answers there, but the machine has no
// network, so the download ends at once. Needs root.
TEST(DownloaderTool, NoNetworkEndsWithExitCodeTwo) {
  test_support::TempDir dir;
  const int result = InNewNamespaces(CLONE_NEWNET, [&] {
    if (std::system("ip link set lo up") != 0) return 200;
    NginxServer nginx;
    nginx.addRandomFile("setup.exe", 4 << 20);
    return RunTool({nginx.httpUrl("/setup.exe"), dir.file("setup.exe"), "--quiet"}).first;
  });
  if (result < 0) TEST_NOT_PERMITTED_HERE("network namespaces are not permitted here (needs root)");
  EXPECT_EQ(result, kExitNoNetwork);
}

}  // namespace
