// Whole downloads: nginx over HTTP and HTTPS, resume from the task file, damaged task files, the
// fault server's misbehaviours, and nothing left behind after thousands of task runs.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "download/download_impl.h"
#include "download/download_task_manager.h"
#include "download/download_thread.h"
#include "download/downloader.h"
#include "download/log_text.h"
#include "download_test_support.h"
#include "nginx_server.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "test_support.h"

namespace {

using test_support::AccessRecord;
using test_support::NginxServer;
using test_support::ReadFile;

// Starts the download and waits until it ends by itself; on timeout stops it and returns false.
bool RunToEnd(CDownloader& downloader, int timeoutMs = 50000) {
  downloader.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (downloader.state() != DOWNLOADER_STOP) {
    if (std::chrono::steady_clock::now() > deadline) {
      downloader.stop();
      downloader.waitForThread();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  downloader.waitForThread();
  downloader.updateDownloadInfo();
  return true;
}

// Equality of two byte strings, reporting the first difference rather than megabytes of text.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (mismatch.first != actual.end())
    return ::testing::AssertionFailure()
           << "first difference at byte " << (mismatch.first - actual.begin());
  return ::testing::AssertionSuccess();
}

std::vector<AccessRecord> Gets(const std::vector<AccessRecord>& log, const std::string& uri,
                               std::size_t from = 0) {
  std::vector<AccessRecord> gets;
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].method == "GET" && log[i].uri == uri) gets.push_back(log[i]);
  return gets;
}

// First byte asked for by a Range header "bytes=a-b".
std::int64_t RangeStart(const std::string& range) {
  return std::stoll(range.substr(range.find('=') + 1));
}

// Ranges asked again because their request lagged (" Range n lags: ...").
int Lags(const download_test::LogRecorder& log) {
  const auto lines = log.lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(" Range ") && line.find(" lags: ") != std::string::npos;
  }));
}

// Ranges shared with a tail share near the end, by id, with the offset the share asked from; of
// the log lines from `from` on.
std::map<int, std::int64_t> SharedRanges(const download_test::LogRecorder& log,
                                         std::size_t from = 0) {
  std::map<int, std::int64_t> shared;
  const std::vector<std::string> lines = log.lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(" Range ", 0) == 0 && lines[i].find(" shared from ") != std::string::npos)
      shared[std::stoi(lines[i].substr(7))] = std::stoll(lines[i].substr(lines[i].rfind(' ') + 1));
  return shared;
}

// Points SSL_CERT_FILE at the test CA while it exists; made before any transfer thread starts.
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedCertificate() { unsetenv("SSL_CERT_FILE"); }
};

std::shared_ptr<ConnectionPool> Connections(bool reused) {
  return reused ? std::make_shared<ConnectionPool>() : nullptr;
}

class NginxDownloadTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  test_support::RedirectedSystem system_;
  test_support::TempDir dir_;
  NginxServer nginx_;
  TrustedCertificate trust_{nginx_.caCertificate()};
  download_test::LogRecorder log_;
};

TEST_P(NginxDownloadTest, TheFileArrivesIdenticalWithTenWorkers) {
  const auto [https, reuseConnections] = GetParam();
  const std::string content = nginx_.addRandomFile("product.bin", 12 * 1048576 + 4321);
  const std::string local = dir_.file("product.bin");
  {
    CDownloader downloader(https ? nginx_.httpsUrl("/product.bin") : nginx_.httpUrl("/product.bin"),
                           local, local + ".xml", 10, Connections(reuseConnections));
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
    EXPECT_TRUE(downloader.started());
    const DownloadInfo info = downloader.downloadInfo();
    EXPECT_EQ(info.downloadedBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_DOUBLE_EQ(info.percent, 100.0);
    EXPECT_GE(info.requestCount, 12);
    EXPECT_GT(info.downloadTime, 0);
  }
  EXPECT_TRUE(SameBytes(ReadFile(local), content));

  // No byte is asked for twice but where the engine logs why (a take-over, a lagging range, a
  // tail share).
  const auto log = nginx_.settledAccessLog();
  const auto gets = Gets(log, "/product.bin");
  std::vector<std::string> ranges;
  std::set<long long> connections;
  for (const auto& get : gets) {
    EXPECT_EQ(get.status, 206);
    ranges.push_back(get.range);
    connections.insert(get.connection);
  }
  EXPECT_EQ(download_test::UnexplainedRefetches(ranges, log_.lines(),
                                                static_cast<long long>(content.size())),
            "");
  const int askedAgain = log_.countStartingWith(" Ranges taken over: ") +
                         static_cast<int>(SharedRanges(log_).size()) + Lags(log_);
  if (reuseConnections) {
    // One connection per worker, but for a request cut short because another worker asked again
    // for the rest of what it carried.
    EXPECT_LE(connections.size(), 10u + askedAgain);
  } else {
    EXPECT_EQ(connections.size(), gets.size());
  }

  // Every range finished, in plan order; a second download is done at once.
  tinyxml2::XMLDocument taskFile;
  ASSERT_EQ(taskFile.LoadFile((local + ".xml").c_str()), tinyxml2::XML_SUCCESS);
  int id = 0;
  for (auto* task = taskFile.RootElement()->FirstChildElement("Task"); task;
       task = task->NextSiblingElement("Task")) {
    EXPECT_EQ(task->FirstChildElement("TaskId")->IntText(), ++id);
    EXPECT_EQ(task->FirstChildElement("TaskStatus")->IntText(), TASK_FINISHED);
  }
  EXPECT_EQ(id, 12);
  CDownloader again(https ? nginx_.httpsUrl("/product.bin") : nginx_.httpUrl("/product.bin"), local,
                    local + ".xml", 10, Connections(reuseConnections));
  ASSERT_EQ(again.downloadInit("Download"), ERR_SUCCESS);
  ASSERT_TRUE(RunToEnd(again));
  EXPECT_FALSE(again.started());
  EXPECT_EQ(again.downloadInfo().downloadedBytes, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(Gets(nginx_.settledAccessLog(), "/product.bin").size(), gets.size());
  EXPECT_EQ(log_.count(" Load tasks from file success!"), 1);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, NginxDownloadTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Https" : "Http") +
                                  (std::get<1>(info.param) ? "ReusingConnections"
                                                           : "FreshConnections");
                         });

class TaskFileTest : public ::testing::Test {
 protected:
  // Runs a first, complete download and keeps its task file and output.
  void SetUp() override {
    content_ = nginx_.addRandomFile("product.bin", 3 * 1048576 + 100);
    CDownloader first(url_, local_, taskFile_, 10);
    ASSERT_EQ(first.downloadInit("Download"), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(first));
    ASSERT_TRUE(SameBytes(ReadFile(local_), content_));
    validTaskFile_ = ReadFile(taskFile_);
  }

  // The task file with one field of one task (0-based) or of the root changed.
  template <typename Value>
  std::string edited(int task, const char* field, Value value) const {
    return edited(validTaskFile_, task, field, value);
  }
  template <typename Value>
  static std::string edited(const std::string& taskFile, int task, const char* field, Value value) {
    tinyxml2::XMLDocument document;
    document.Parse(taskFile.c_str());
    tinyxml2::XMLElement* element = document.RootElement();
    if (task >= 0) {
      element = element->FirstChildElement("Task");
      for (int i = 0; i < task; ++i) element = element->NextSiblingElement("Task");
    }
    element->FirstChildElement(field)->SetText(value);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
  }

  test_support::RedirectedSystem system_;
  test_support::TempDir dir_;
  NginxServer nginx_;
  std::string content_;
  const std::string url_ = nginx_.httpUrl("/product.bin");
  const std::string local_ = dir_.file("product.bin");
  const std::string taskFile_ = local_ + ".xml";
  std::string validTaskFile_;
};

TEST_F(TaskFileTest, ADamagedTaskFileIsReplacedByAFreshPlan) {
  const std::int64_t second = 1048576;
  const std::string withoutLastTask = [&] {
    tinyxml2::XMLDocument document;
    document.Parse(validTaskFile_.c_str());
    document.RootElement()->DeleteChild(document.RootElement()->LastChildElement("Task"));
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return std::string(printer.CStr());
  }();
  std::string otherAddress = validTaskFile_;
  const std::string stored = "Address=\"" + url_ + "\"";
  ASSERT_NE(otherAddress.find(stored), std::string::npos) << otherAddress.substr(0, 200);
  otherAddress.replace(otherAddress.find(stored), stored.size(),
                       "Address=\"http://127.0.0.1:1/other.bin\"");
  constexpr std::int64_t kKeep = -1, kGone = -2;
  const struct {
    const char* name;
    std::string taskFile;
    std::int64_t localSize;  // the local file's size for the case, or kKeep or kGone
  } cases[] = {
      {"truncated", validTaskFile_.substr(0, validTaskFile_.size() / 2), kKeep},
      {"not XML", "this is not a task file", kKeep},
      {"empty", "", kKeep},
      {"a Task missing", withoutLastTask, kKeep},
      {"gap", edited(0, "EndPos", second - 2), kKeep},
      {"overlap", edited(1, "StartPos", second - 1), kKeep},
      {"StartPos not matching TaskId", edited(1, "TaskId", 3), kKeep},
      {"StartPos not a number", edited(1, "StartPos", "1048576x"), kKeep},
      {"EndPos not a number", edited(0, "EndPos", "end"), kKeep},
      {"status out of range", edited(1, "TaskStatus", 7), kKeep},
      {"position past the range", edited(1, "DownloadedPos", 2 * second + 5), kKeep},
      {"finished but not complete", edited(1, "DownloadedPos", second + 10), kKeep},
      {"size changed on the server", edited(-1, "ContentLength", 3 * second + 99), kKeep},
      {"EndPos at the largest number",
       edited(2, "EndPos", std::numeric_limits<std::int64_t>::max()), kKeep},
      {"written for another address", otherAddress, kKeep},
      {"local file shorter than the finished ranges", validTaskFile_, 2 * second},
      {"local file gone", validTaskFile_, kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteFile(taskFile_, c.taskFile);
    if (c.localSize == kGone)
      std::filesystem::remove(local_);
    else if (c.localSize != kKeep)
      std::filesystem::resize_file(local_, static_cast<std::uintmax_t>(c.localSize));
    download_test::LogRecorder log;
    CDownloader downloader(url_, local_, taskFile_, 10);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    EXPECT_EQ(log.count(" taskinfo file error"), 1);
    EXPECT_EQ(log.count(" Load tasks from file success!"), 0);
    const auto& tasks = downloader.taskManager().allTasks();
    ASSERT_EQ(tasks.size(), 3u);
    for (const auto& task : tasks) {
      EXPECT_EQ(task->TaskStatus, TASK_NEW);
      EXPECT_EQ(task->DownloadedPos, task->StartPos);
    }
  }
  // The last fresh plan downloads the file again, whole.
  CDownloader downloader(url_, local_, taskFile_, 10);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  ASSERT_TRUE(RunToEnd(downloader));
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
}

TEST_F(TaskFileTest, AFailedSetUpLeavesTheTaskFileAsItWas) {
  // The server is gone: the check and the five size probes fail.
  const std::string partial = edited(1, "DownloadedPos", 1048576 + 1000);
  test_support::WriteFile(taskFile_, edited(partial, 1, "TaskStatus", TASK_ATTEMPTED));
  const std::string before = ReadFile(taskFile_);
  {
    CDownloader downloader("http://127.0.0.1:1/product.bin", local_, taskFile_, 10);
    EXPECT_EQ(downloader.downloadInit("Download"), ERR_GET_CONTENT_LENGTH);
  }
  EXPECT_EQ(ReadFile(taskFile_), before);
}

TEST_F(TaskFileTest, AResumeFetchesFromTheAddressResolvedNow) {
  // The stored address has expired since: range 2 must come from the address given now.
  std::string stored = edited(edited(1, "DownloadedPos", 1048576), 1, "TaskStatus", TASK_ATTEMPTED);
  const std::string fresh = "<RemotePath>" + url_, expired = "<RemotePath>http://127.0.0.1:1/x";
  for (auto at = stored.find(fresh); at != std::string::npos; at = stored.find(fresh, at))
    stored.replace(at, fresh.size(), expired);
  test_support::WriteFile(taskFile_, stored);
  download_test::LogRecorder log;
  CDownloader downloader(url_, local_, taskFile_, 10);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log.count(" Load tasks from file success!"), 1);
  for (const auto& task : downloader.taskManager().allTasks()) ASSERT_EQ(task->RemotePath, url_);
  ASSERT_TRUE(RunToEnd(downloader, 20000));
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
}

TEST_F(TaskFileTest, AFileReplacedOnTheServerBySameLengthIsPlannedAfresh) {
  EXPECT_NE(validTaskFile_.find(" ETag=\""), std::string::npos) << validTaskFile_;
  EXPECT_NE(validTaskFile_.find(" LastModified=\""), std::string::npos) << validTaskFile_;
  const std::string served = nginx_.root() + "/product.bin";
  const auto written = std::filesystem::last_write_time(served);
  const std::string replaced = nginx_.addRandomFile("product.bin", content_.size(), 99);
  std::filesystem::last_write_time(served, written + std::chrono::seconds(10));
  download_test::LogRecorder log;
  CDownloader downloader(url_, local_, taskFile_, 10);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log.count(" taskinfo file error"), 1);
  ASSERT_TRUE(RunToEnd(downloader));
  EXPECT_TRUE(SameBytes(ReadFile(local_), replaced));
}

TEST_F(TaskFileTest, ALongerLeftoverFileIsCutToTheNewSize) {
  std::filesystem::remove(taskFile_);
  test_support::WriteFile(local_, content_ + std::string(5000, 'x'));
  CDownloader downloader(url_, local_, taskFile_, 10);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  ASSERT_TRUE(RunToEnd(downloader));
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
}

TEST_F(TaskFileTest, APartlyFetchedRangeResumesFromItsPosition) {
  // Range 2 had 1000 bytes when the last run stopped; the rest of it is not in the file.
  test_support::WriteFile(taskFile_, [&] {
    std::string text = edited(1, "DownloadedPos", 1048576 + 1000);
    test_support::WriteFile(taskFile_, text);
    tinyxml2::XMLDocument document;
    document.Parse(text.c_str());
    document.RootElement()
        ->FirstChildElement("Task")
        ->NextSiblingElement("Task")
        ->FirstChildElement("TaskStatus")
        ->SetText(TASK_ATTEMPTED);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return std::string(printer.CStr());
  }());
  std::string damaged = content_;
  std::fill(damaged.begin() + 1048576 + 1000, damaged.begin() + 2 * 1048576, '\0');
  test_support::WriteFile(local_, damaged);
  const std::size_t seen = nginx_.settledAccessLog().size();

  download_test::LogRecorder log;
  CDownloader downloader(url_, local_, taskFile_, 10);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log.count(" Load tasks from file success!"), 1);
  ASSERT_TRUE(RunToEnd(downloader));
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
  const auto gets = Gets(nginx_.settledAccessLog(), "/product.bin", seen);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=1049576-2097151");
  EXPECT_EQ(downloader.downloadInfo().requestCount, 1);
}

// A file of the given size on nginx, and where a test downloads it to.
struct NginxServedFile {
  NginxServedFile(const std::string& name, std::int64_t size)
      : content(nginx.addRandomFile(name, size)), local(dir.file(name)), taskFile(local + ".xml") {}

  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  NginxServer nginx;
  const std::string content;
  const std::string local;
  const std::string taskFile;
};

TEST(Resume, AStoppedDownloadFetchesNoFinishedRangeAgain) {
  NginxServedFile file("big.bin", 8 * 1048576 + 555);
  const std::string url = file.nginx.httpUrl("/slow/big.bin");
  {
    // Three workers at about 1 MiB/s each: stop once two ranges are confirmed, others running.
    CDownloader downloader(url, file.local, file.taskFile, 3);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    downloader.start();
    const auto finished = [&] {
      int count = 0;
      for (const auto& task : downloader.taskManager().allTasks())
        count += task->TaskStatus.load() == TASK_FINISHED;
      return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    downloader.stop();
    downloader.waitForThread();
    ASSERT_GE(finished(), 2);
  }
  // What the task file says now is what the second run must not fetch again.
  CDownloadTaskManager saved(url, file.local, file.taskFile);
  saved.readTaskFile();
  const std::size_t seen = file.nginx.settledAccessLog().size();
  int complete = 0;
  for (const auto& task : saved.allTasks()) complete += task->isComplete();
  const int tasks = static_cast<int>(saved.allTasks().size());
  ASSERT_EQ(tasks, 8);
  ASSERT_GE(complete, 2);
  ASSERT_LT(complete, tasks);

  download_test::LogRecorder log;
  CDownloader resumed(url, file.local, file.taskFile, 3);
  ASSERT_EQ(resumed.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log.count(" Load tasks from file success!"), 1);
  for (const auto& task : resumed.taskManager().allTasks()) EXPECT_EQ(task->RequestTimes, 0);
  ASSERT_TRUE(RunToEnd(resumed));
  EXPECT_TRUE(SameBytes(ReadFile(file.local), file.content));

  // No request covers a byte the task file had as written. Their number is no measure: under
  // load a lagging range is asked again, and a span carries several untouched ranges.
  const auto gets = Gets(file.nginx.settledAccessLog(), "/slow/big.bin", seen);
  EXPECT_FALSE(gets.empty());
  for (const auto& get : gets) {
    long long first = 0, last = -1;
    ASSERT_EQ(std::sscanf(get.range.c_str(), "bytes=%lld-%lld", &first, &last), 2) << get.range;
    for (const auto& task : saved.allTasks()) {
      const std::int64_t position = task->DownloadedPos.load();
      const std::int64_t written = task->isComplete() ? task->EndPos + 1 : position;
      EXPECT_FALSE(written > task->StartPos && first < written && last >= task->StartPos)
          << get.range << " asks again for bytes of range " << task->TaskId;
    }
  }
}

// One request streams several consecutive ranges, so a connection does not wait a round trip
// between them; the plan keeps its 1 MiB ranges, each recorded on its own.
TEST(Spans, OneRequestCarriesConsecutiveRangesEachRecordedOnItsOwn) {
  NginxServedFile file("big.bin", 32 * 1048576 + 1234);
  download_test::LogRecorder log;
  {
    CDownloader downloader(file.nginx.httpUrl("/big.bin"), file.local, file.taskFile, 2);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
    ASSERT_EQ(downloader.taskManager().allTasks().size(), 32u);
    for (const auto& task : downloader.taskManager().allTasks()) {
      EXPECT_EQ(task->TaskStatus.load(), TASK_FINISHED) << task->TaskId;
      EXPECT_EQ(task->RequestTimes.load(), 1) << task->TaskId;
    }
    EXPECT_EQ(downloader.downloadInfo().requestCount, 32);
  }
  EXPECT_TRUE(SameBytes(ReadFile(file.local), file.content));

  const auto gets = Gets(file.nginx.settledAccessLog(), "/big.bin");
  EXPECT_LT(gets.size(), 32u / 2);
  std::vector<std::string> ranges;
  std::size_t spanning = 0;
  for (const auto& get : gets) {
    ranges.push_back(get.range);
    spanning += get.bodyBytes > 1048576 * 2;
  }
  // No byte is asked for twice but where a take-over of a request's last ranges says why.
  EXPECT_EQ(download_test::UnexplainedRefetches(ranges, log.lines(),
                                                static_cast<long long>(file.content.size())),
            "");
  EXPECT_GT(spanning, 0u);
}

// A file of the given size served by the fault server, and the download of it.
struct ServedFile {
  explicit ServedFile(std::int64_t size)
      : content(download_test::WriteRandomFile(dir.file("source.bin"), size)),
        server(dir.file("source.bin")) {}

  // Downloads url with this many workers to its end.
  std::unique_ptr<CDownloader> download(const std::string& url, int workers) {
    auto downloader = std::make_unique<CDownloader>(url, local, local + ".xml", workers);
    EXPECT_EQ(downloader->downloadInit("Download"), ERR_SUCCESS);
    EXPECT_TRUE(RunToEnd(*downloader));
    EXPECT_TRUE(SameBytes(ReadFile(local), content));
    return downloader;
  }

  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  std::string content;
  download_test::FaultServer server;
  const std::string local = dir.file("product.bin");
  download_test::LogRecorder log;
};

// A cut in the middle of a span: the ranges before the cut are whole and are not asked for again;
// the next request starts at the cut, inside the first unfinished range.
TEST(Spans, ACutInsideASpanResumesAtTheFirstUnfinishedRange) {
  const std::int64_t size = 6 * 1048576 + 777;
  ServedFile file(size);
  // One worker, six ranges: the first request spans them all and the server closes the
  // connection after half its answer, in the middle of range 4.
  const auto downloader = file.download(file.server.url("drop", 1), 1);

  std::vector<std::int64_t> starts;
  for (const std::string& line : file.log.lines())
    if (line.rfind(" Request Range: (", 0) == 0)
      starts.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
  const std::int64_t cut = size / 2;
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(std::count(starts.begin(), starts.end(), cut), 1);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i], cut);
  // The range the cut hit was reached by both requests, every other range by one.
  const auto& tasks = downloader->taskManager().allTasks();
  for (std::size_t i = 0; i < tasks.size(); ++i)
    EXPECT_EQ(tasks[i]->RequestTimes.load(), i == cut / 1048576 ? 2 : 1) << "range " << i + 1;
}

// Two workers, each with half the file; one answer trickles. The other worker, done with its half,
// takes over the trickling request's untouched ranges (split at a range boundary), and the range
// it is stuck in is asked again: the download ends long before any time limit.
TEST(Spans, AnIdleWorkerTakesOverTheUntouchedRangesOfASlowRequest) {
  ServedFile file(8 * 1048576 + 5);
  const auto downloader = file.download(file.server.url("trickle", 1), 2);
  EXPECT_EQ(file.log.count(" Curl Time out"), 0);

  std::vector<std::string> takenOver;
  for (const std::string& line : file.log.lines())
    if (line.rfind(" Ranges taken over: ", 0) == 0) takenOver.push_back(line);
  ASSERT_FALSE(takenOver.empty());
  EXPECT_EQ(file.log.countStartingWith(" Range "), 1);  // the trickling one lags
  // Each taken-over range was reached by the request of the worker that took it, only; the
  // trickling range by its own request and the one asking again.
  int twice = 0;
  for (const auto& task : downloader->taskManager().allTasks()) {
    EXPECT_EQ(task->TaskStatus.load(), TASK_FINISHED);
    EXPECT_GE(task->RequestTimes.load(), 1) << task->TaskId;
    EXPECT_LE(task->RequestTimes.load(), 2) << task->TaskId;
    twice += task->RequestTimes.load() == 2;
  }
  EXPECT_EQ(twice, 1);
  for (const std::string& line : takenOver) {
    const int first = std::stoi(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(file.log.countStartingWith(" Request Range: (" + std::to_string(first) + ", "), 1)
        << line;
  }
}

// Three ranges at 256 KiB/s a connection and six workers: the idle ones each take the later half
// of what is left of a range whose request keeps pace, and every range is asked for twice only, by
// its request and by its tail share, never again.
TEST(Spans, IdleWorkersShareTheRestOfRangesThatKeepPace) {
  NginxServedFile file("big.bin", 3 * 1048576 + 5);
  const std::string url = file.nginx.httpUrl("/crawl/big.bin");
  download_test::LogRecorder log;
  CDownloader downloader(url, file.local, file.taskFile, 6);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  ASSERT_TRUE(RunToEnd(downloader));
  EXPECT_TRUE(SameBytes(ReadFile(file.local), file.content));

  std::map<int, std::int64_t> sharedFrom = SharedRanges(log);
  ASSERT_EQ(sharedFrom.size(), 3u);
  const auto& tasks = downloader.taskManager().allTasks();
  for (const auto& task : tasks) {
    EXPECT_EQ(task->TaskStatus.load(), TASK_FINISHED) << task->TaskId;
    EXPECT_EQ(task->RequestTimes.load(), 2) << task->TaskId;
    ASSERT_TRUE(sharedFrom.count(task->TaskId)) << task->TaskId;
    EXPECT_GT(sharedFrom[task->TaskId], task->StartPos);
    EXPECT_LT(sharedFrom[task->TaskId], task->writeEnd());
  }
  CDownloadTaskManager saved(url, file.local, file.taskFile);
  saved.readTaskFile();
  for (const auto& task : saved.allTasks()) EXPECT_EQ(task->TaskStatus.load(), TASK_FINISHED);

  std::multiset<std::int64_t> starts;
  for (const auto& get : Gets(file.nginx.settledAccessLog(), "/crawl/big.bin"))
    starts.insert(RangeStart(get.range));
  std::multiset<std::int64_t> expected;
  for (const auto& task : tasks) expected.insert({task->StartPos, sharedFrom[task->TaskId]});
  EXPECT_EQ(starts, expected);
}

// Each range of a span keeps the time limit of a request of its own: a trickling answer ends ten
// seconds after its range began, not ten seconds per range of the span.
TEST(Spans, ARangeOfASpanTimesOutAfterItsOwnTenSeconds) {
  ServedFile file(4 * 1048576 + 5);
  // One worker, four ranges: the first request spans them all and trickles.
  const auto begin = std::chrono::steady_clock::now();
  file.download(file.server.url("trickle", 1), 1);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_EQ(file.log.count(" Request Range: (1, 4194309) 0-4194309"), 1);
  EXPECT_EQ(file.log.count(" Curl Time out"), 1);
  EXPECT_GE(seconds.count(), 9);
  EXPECT_LT(seconds.count(), 19);
}

// Stopping ends a span at the end of the range it is in: the download stops after one range per
// worker at most, and a later run resumes at the first range not yet whole.
TEST(Spans, StoppingEndsASpanAtItsRangeAndTheNextRunResumesThere) {
  NginxServedFile file("big.bin", 16 * 1048576 + 99);
  download_test::LogRecorder log;
  {
    // One worker at about 1 MiB/s: its request spans the whole file.
    CDownloader downloader(file.nginx.httpUrl("/slow/big.bin"), file.local, file.taskFile, 1);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    downloader.start();
    const auto& tasks = downloader.taskManager().allTasks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tasks[3]->isUntouched() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader.stop();
    downloader.waitForThread();
    for (std::size_t i = 0; i <= 3; ++i) EXPECT_TRUE(tasks[i]->isComplete()) << i;
    for (std::size_t i = 4; i < tasks.size(); ++i) EXPECT_TRUE(tasks[i]->isUntouched()) << i;
  }
  EXPECT_EQ(log.countStartingWith(" Thread: "), 0);  // ended on purpose, not a write error
  EXPECT_EQ(log.count(AnsiText(" 接收数据错误")), 0);

  // Ten workers share out what is left: twelve ranges, each reached by one request (and by a tail
  // share when one was shared).
  const std::size_t seen = file.nginx.settledAccessLog().size();
  const std::size_t logged = log.lines().size();
  CDownloader resumed(file.nginx.httpUrl("/slow/big.bin"), file.local, file.taskFile, 10);
  ASSERT_EQ(resumed.downloadInit("Download"), ERR_SUCCESS);
  ASSERT_TRUE(RunToEnd(resumed));
  EXPECT_TRUE(SameBytes(ReadFile(file.local), file.content));
  for (const auto& get : Gets(file.nginx.settledAccessLog(), "/slow/big.bin", seen))
    EXPECT_GE(RangeStart(get.range), 4 * 1048576) << get.range;
  const auto shared = SharedRanges(log, logged);
  const auto& tasks = resumed.taskManager().allTasks();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    EXPECT_EQ(tasks[i]->RequestTimes.load(), i < 4 ? 0 : 1 + static_cast<int>(shared.count(id)))
        << "range " << id;
  }
}

// A download that follows another through the same pool (the speed test, then the download)
// finds the connections the first left open: neither its size probe nor its ranges need a new one.
TEST(ConnectionReuse, ADownloadAfterAnotherInTheSamePoolUsesItsConnections) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  NginxServer nginx;
  TrustedCertificate trust(nginx.caCertificate());
  nginx.addRandomFile("product.bin", 3 * 1048576 + 7);
  const auto pool = std::make_shared<ConnectionPool>();
  const auto download = [&](const std::string& name, std::shared_ptr<ConnectionPool> connections) {
    CDownloader downloader(nginx.httpsUrl("/product.bin"), dir.file(name), dir.file(name + ".xml"),
                           3, std::move(connections));
    ASSERT_EQ(downloader.downloadInit(""), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
  };
  // Connections of the access log's records from..to, of one method or of any (null).
  const auto connections = [&](std::size_t from, std::size_t to, const char* method) {
    std::set<long long> found;
    const auto log = nginx.settledAccessLog();
    for (std::size_t i = from; i < std::min(to, log.size()); ++i)
      if (!method || log[i].method == method) found.insert(log[i].connection);
    return found;
  };
  const auto includes = [](const std::set<long long>& all, const std::set<long long>& some) {
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
  };
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  // While the size is probed, each worker opens its connection with a header request: every
  // range goes out on a connection already open.
  download("first.bin", pool);
  const std::size_t firstEnd = nginx.settledAccessLog().size();
  const std::set<long long> opened = connections(0, firstEnd, "HEAD");
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_TRUE(includes(opened, connections(0, firstEnd, "GET")));

  download("second.bin", pool);
  const std::set<long long> probes = connections(firstEnd, kAll, "HEAD");
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_TRUE(includes(opened, probes));
  EXPECT_TRUE(includes(opened, connections(firstEnd, kAll, "GET")));

  // Another pool starts afresh.
  const std::size_t secondEnd = nginx.settledAccessLog().size();
  download("third.bin", std::make_shared<ConnectionPool>());
  const std::set<long long> fresh = connections(secondEnd, kAll, "HEAD");
  ASSERT_EQ(fresh.size(), 3u);
  for (long long connection : fresh)
    EXPECT_EQ(connections(0, secondEnd, nullptr).count(connection), 0u);
}

// The work folder may hold names another user prepared: no engine file is opened through a link.
TEST(SharedFolder, NoEngineFileIsOpenedThroughALink) {
  NginxServedFile file("product.bin", 2 * 1048576 + 5);
  const std::string victim = file.dir.file("victim");
  for (const char* linked : {"product.bin", "product.bin.xml.partial", "product.bin.db"}) {
    SCOPED_TRACE(linked);
    for (const char* name :
         {"product.bin", "product.bin.xml", "product.bin.xml.partial", "product.bin.db"})
      std::filesystem::remove(file.dir.file(name));
    test_support::WriteFile(victim, "precious");
    std::filesystem::create_symlink(victim, file.dir.file(linked));
    {
      CDownloader downloader(file.nginx.httpUrl("/product.bin"), file.local, file.taskFile, 4);
      if (downloader.downloadInit("") == ERR_SUCCESS) {
        EXPECT_TRUE(RunToEnd(downloader));
      }
    }
    CDownLoadImpl().checkMD5(platform::FromNativePath(file.local), L"", L"", L"1");
    EXPECT_TRUE(ReadFile(victim) == "precious") << "the file behind the link was written";
  }
}

class FaultDownloadTest : public ::testing::Test {
 protected:
  FaultDownloadTest()
      : content_(download_test::WriteRandomFile(dir_.file("source.bin"), 3 * 1048576 + 777)),
        server_(dir_.file("source.bin")) {}

  // Downloads the mode's address afresh; returns downloadInit's result.
  int download(const std::string& url, int workers = 10) {
    std::filesystem::remove(local_);
    std::filesystem::remove(local_ + ".xml");
    CDownloader downloader(url, local_, local_ + ".xml", workers);
    const int result = downloader.downloadInit("Download");
    if (result == ERR_SUCCESS) {
      EXPECT_TRUE(RunToEnd(downloader));
    }
    return result;
  }

  test_support::RedirectedSystem system_;
  test_support::TempDir dir_;
  std::string content_;
  download_test::FaultServer server_;
  const std::string local_ = dir_.file("product.bin");
  download_test::LogRecorder log_;
};

TEST_F(FaultDownloadTest, PassingFaultsEndInTheRightFile) {
  for (const char* mode :
       {"redirect2", "drop", "lie-short", "lie-long", "overflow", "ignore-range"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(download(server_.url(mode, 2)), ERR_SUCCESS);
    EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
  }
}

TEST_F(FaultDownloadTest, NoSizeOrARedirectLoopFailsTheSetUp) {
  EXPECT_EQ(download(server_.url("nosize")), ERR_GET_CONTENT_LENGTH);
  EXPECT_EQ(download(server_.url("loop")), ERR_GET_CONTENT_LENGTH);
  EXPECT_EQ(log_.count(" [Error]: error to loadDownloadTask"), 2);
}

TEST_F(FaultDownloadTest, AServerThatIgnoresRangesFillsThePlanWithOneStream) {
  const std::string taskFile = local_ + ".xml";
  {
    CDownloader downloader(server_.url("ignore-range"), local_, taskFile, 10);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
    EXPECT_TRUE(downloader.taskManager().isAllTaskFinished());
  }
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
  // Only the ranges handed out before the first answer asked; no range was asked for again.
  EXPECT_LE(server_.stats().at("ignore-range").second, 6);
  EXPECT_NE(ReadFile(taskFile).find(" IgnoresRanges=\"true\""), std::string::npos);

  // A later run cannot resume a range from such a server: it starts from the first byte.
  CDownloader again(server_.url("ignore-range"), local_, taskFile, 10);
  ASSERT_EQ(again.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log_.count(" Load tasks from file success!"), 1);
  for (const auto& task : again.taskManager().allTasks()) {
    EXPECT_EQ(task->DownloadedPos, task->StartPos);
    EXPECT_EQ(task->TaskStatus, TASK_NEW);
  }
  ASSERT_TRUE(RunToEnd(again));
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
}

// Ranges cut mid-way keep their bytes in the task file, and the next run asks for exactly the
// rest of each.
TEST_F(FaultDownloadTest, PartialProgressIsSavedAndResumedFromExactlyThere) {
  const std::string taskFile = local_ + ".xml";
  {
    // Every answer breaks off halfway through.
    CDownloader downloader(server_.url("drop"), local_, taskFile, 10);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    downloader.start();
    const auto everyRangeStarted = [&] {
      for (const auto& task : downloader.taskManager().allTasks())
        if (task->DownloadedPos.load() == task->StartPos) return false;
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!everyRangeStarted() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader.stop();
    downloader.waitForThread();
  }
  CDownloadTaskManager saved(server_.url("drop"), local_, taskFile);
  saved.readTaskFile();
  std::map<int, std::int64_t> resumeAt;
  for (const auto& task : saved.allTasks())
    if (!task->isComplete() && task->DownloadedPos > task->StartPos)
      resumeAt[task->TaskId] = task->DownloadedPos;
  ASSERT_FALSE(resumeAt.empty());

  // The next run, against the same server, asks for each such range from exactly there.
  const std::size_t logBefore = log_.lines().size();
  std::map<int, std::int64_t> firstAsked;
  const auto collectRequests = [&] {
    const auto lines = log_.lines();
    for (std::size_t i = logBefore; i < lines.size(); ++i) {
      if (lines[i].rfind(" Request Range: (", 0) != 0) continue;
      const int id = std::stoi(lines[i].substr(17));
      firstAsked.emplace(id, std::stoll(lines[i].substr(lines[i].rfind(' ') + 1)));
    }
  };
  CDownloader resumed(server_.url("drop"), local_, taskFile, 10);
  ASSERT_EQ(resumed.downloadInit("Download"), ERR_SUCCESS);
  EXPECT_EQ(log_.count(" Load tasks from file success!"), 1);
  resumed.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (collectRequests();
       firstAsked.size() < saved.allTasks().size() && std::chrono::steady_clock::now() < deadline;
       collectRequests())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  resumed.stop();
  resumed.waitForThread();
  for (const auto& [id, position] : resumeAt) {
    ASSERT_TRUE(firstAsked.count(id)) << "range " << id << " was not asked for";
    EXPECT_EQ(firstAsked[id], position) << "range " << id;
  }
}

// The stream takes about twelve seconds: the ten-second limit of a range does not cut it.
TEST_F(FaultDownloadTest, TheOneStreamOutlivesTheTimeLimitOfARange) {
  ASSERT_EQ(download(server_.url("ignore-range-slow")), ERR_SUCCESS);
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
  EXPECT_EQ(log_.count(" Curl Time out"), 0);
}

// One worker: no other connection could ask for the range again.
TEST_F(FaultDownloadTest, ATrickleCutAtTenSecondsKeepsItsBytesAndResumes) {
  ASSERT_EQ(download(server_.url("trickle", 1), 1), ERR_SUCCESS);
  EXPECT_TRUE(SameBytes(ReadFile(local_), content_));
  EXPECT_EQ(log_.count(" Curl Time out"), 1);
  // The trickled range was asked for again from past its start.
  int resumedRequests = 0;
  for (const std::string& line : log_.lines()) {
    if (line.rfind(" Request Range: (", 0) != 0) continue;
    const int id = std::stoi(line.substr(17));
    const std::int64_t from = std::stoll(line.substr(line.rfind(' ') + 1));
    resumedRequests += from > (id - 1) * 1048576LL;
  }
  EXPECT_EQ(resumedRequests, 1);
}

// Near the end, a range that lags is asked again on an idle worker, long before its time limit;
// the first complete answer wins and the other request is ended without writing a byte more.
TEST_F(FaultDownloadTest, ALaggingRangeIsAskedAgainAndTheFirstCompleteAnswerWins) {
  const struct {
    const char* mode;
    bool halfWritten;  // the lagging request wrote half the range before it fell silent
  } cases[] = {{"stall", false}, {"late-garbage", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(local_);
    std::filesystem::remove(local_ + ".xml");
    const std::size_t logged = log_.lines().size();
    CDownloader downloader(server_.url(c.mode, 1), local_, local_ + ".xml", 10);
    ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
    // late-garbage sends wrong bytes four seconds in: the lost request must not write them.
    EXPECT_TRUE(SameBytes(ReadFile(local_), content_));

    std::vector<std::string> lines = log_.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
    const auto lag = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind(" Range ", 0) == 0 && line.find(" lags: asked again from ") != line.npos;
    });
    ASSERT_NE(lag, lines.end());
    const int id = std::stoi(lag->substr(7));
    const std::int64_t from = std::stoll(lag->substr(lag->rfind(' ') + 1));
    const DownloadTask& range = *downloader.taskManager().allTasks()[id - 1];
    EXPECT_EQ(from, c.halfWritten ? range.StartPos + (range.writeEnd() - range.StartPos) / 2
                                  : range.StartPos);
    // Its first request and the one the lag line names; a slow machine may ask it once more
    // where the log says so (another lag, a tail share of the second request).
    const int askedAgain =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
          const std::string range = " Range " + std::to_string(id) + " ";
          return line.rfind(range, 0) == 0 && (line.find(" lags: asked again from ") != line.npos ||
                                               line.find(" shared from ") != line.npos);
        }));
    EXPECT_EQ(range.RequestTimes.load(), 1 + askedAgain);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *lag), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), " Curl Time out"), 0);
    EXPECT_TRUE(downloader.taskManager().isAllTaskFinished());
    // The task file agrees: every range finished once.
    CDownloadTaskManager saved(server_.url(c.mode), local_, local_ + ".xml");
    saved.readTaskFile();
    for (const auto& task : saved.allTasks()) EXPECT_EQ(task->TaskStatus.load(), TASK_FINISHED);
  }
}

// Voluntary context switches of every thread of this process so far: how often they slept.
long long SleepsSoFar() {
  long long sleeps = 0;
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream status(ReadFile(thread.path().string() + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::stoll(line.substr(24));
  }
  return sleeps;
}

// While every transfer waits on a server that sends nothing, the process sleeps: the supervising
// thread wakes when a worker ends a run or a progress period has passed, not every millisecond.
TEST_F(FaultDownloadTest, AStalledDownloadLeavesTheProcessAsleep) {
  CDownloader downloader(server_.url("stall"), local_, local_ + ".xml", 2);
  ASSERT_EQ(downloader.downloadInit("Download"), ERR_SUCCESS);
  downloader.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_.stats()["stall"].second < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long long before = SleepsSoFar();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long long sleeps = SleepsSoFar() - before;
  const DownloadInfo info = downloader.downloadInfo();
  downloader.stop();
  downloader.waitForThread();
  EXPECT_LT(sleeps, 200);
  // The progress record still moves on while nothing arrives: the stall rules read its clock.
  EXPECT_GT(info.downloadTime, 900);
}

// Drives a pool the way the supervising thread does, until every task is finished.
void RunQueue(CTaskManager& queue, CThreadManager& pool) {
  while (queue.hasUnfinishedTasks() || pool.hasBusyThreads()) {
    pool.recycleThreads();
    queue.requeueTasks();
    while (queue.hasWaitingTasks() && pool.hasIdleThreads()) pool.dispatchTask(queue.getTask());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pool.stopAll();
}

TEST(Leaks, ThousandsOfTaskRunsLeaveNoDescriptorOrThread) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  NginxServer nginx;
  constexpr std::int64_t kSize = 2 * 1048576 + 99, kSlice = 1024;
  const std::string content = nginx.addRandomFile("many.bin", kSize);
  const std::string local = dir.file("many.bin");
  // The proxy look-up starts GIO's threads and descriptors once, for the life of the process.
  platform::ResolveProxy(nginx.httpUrl("/many.bin"));
  const int descriptors = download_test::OpenDescriptorCount();
  const int threads = download_test::ThreadCount();
  {
    // 1 KiB ranges: two runs each (fetch, then confirm), over 4000 task runs. Each range has an
    // address of its own, so that no proxy look-up is answered from the look-ups' memory.
    CTaskManager queue;
    for (std::int64_t start = 0, id = 1; start < kSize; start += kSlice, ++id) {
      auto task = std::make_unique<DownloadTask>();
      task->TaskId = static_cast<std::int32_t>(id);
      task->RemotePath = nginx.httpUrl("/many.bin?range=" + std::to_string(id));
      task->StartPos = start;
      task->EndPos = start + kSlice >= kSize ? kSize : start + kSlice - 1;
      task->DownloadedPos = start;
      task->ContentLength = kSize;
      queue.addTask(std::move(task));
    }
    CDownloadThreadManager pool(local);
    ASSERT_EQ(pool.createThreads(10), 10);
    RunQueue(queue, pool);
    EXPECT_GT(download_test::OpenDescriptorCount(), descriptors);  // the kept connections
  }
  EXPECT_EQ(download_test::OpenDescriptorCount(), descriptors);
  EXPECT_EQ(download_test::ThreadCount(), threads);
  EXPECT_TRUE(SameBytes(ReadFile(local), content));
  std::set<long long> connections;
  for (const auto& get : Gets(nginx.settledAccessLog(), "/many.bin"))
    connections.insert(get.connection);
  EXPECT_LE(connections.size(), 10u);

  // And whole downloaders, made and destroyed one after another.
  for (int run = 0; run < 20; ++run) {
    std::filesystem::remove(local + ".xml");
    CDownloader downloader(nginx.httpUrl("/many.bin?run=" + std::to_string(run)), local,
                           local + ".xml", 10);
    ASSERT_EQ(downloader.downloadInit(""), ERR_SUCCESS);
    ASSERT_TRUE(RunToEnd(downloader));
  }
  EXPECT_EQ(download_test::OpenDescriptorCount(), descriptors);
  EXPECT_EQ(download_test::ThreadCount(), threads);
}

TEST(SizeProbe, AnErrorPageHasNoSize) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  NginxServer nginx;
  CDownloadTaskManager plan(nginx.httpUrl("/missing.bin"), dir.file("x"), dir.file("x.xml"));
  CURLcode result;
  EXPECT_EQ(plan.getContentLength(result), 0);
  EXPECT_EQ(result, CURLE_OK);
}

}  // namespace
