// A 5 GiB file, past every 32-bit offset, downloaded by lumarest-fetch from nginx, killed in the
// second half and resumed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "nginx_server.h"
#include "test_support.h"

namespace {

using test_support::ChildProcess;
using test_support::NginxServer;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kFileSize = 5LL << 30;

// A sparse file of the given size with a distinct mark in every MiB, off the range boundaries, so
// that a range written to the wrong place changes the digest while the disk holds only the marks.
void WriteMarkedSparseFile(const std::string& path, std::int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (std::int64_t offset = 4093; offset < size; offset += kMiB) {
    const std::string mark = "mark@" + std::to_string(offset);
    ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), offset), static_cast<ssize_t>(mark.size()));
  }
  close(fd);
}

struct SavedTask {
  std::int64_t start = 0, end = 0, downloaded = 0;
  int id = 0;
};

struct TaskFile {
  bool read = false;
  std::int64_t contentLength = 0;
  std::vector<SavedTask> tasks;

  std::int64_t downloaded() const {
    std::int64_t sum = 0;
    for (const auto& task : tasks) sum += task.downloaded - task.start;
    return sum;
  }
};

// The task file as written, with every number read as 64 bits; read is false while the file is
// missing or half written.
TaskFile ReadTaskFile(const std::string& path) {
  TaskFile file;
  tinyxml2::XMLDocument document;
  if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !document.RootElement())
    return file;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (const auto* length = root->FirstChildElement("ContentLength"))
    length->QueryInt64Text(&file.contentLength);
  for (const auto* task = root->FirstChildElement("Task"); task;
       task = task->NextSiblingElement("Task")) {
    SavedTask saved;
    const auto* start = task->FirstChildElement("StartPos");
    const auto* end = task->FirstChildElement("EndPos");
    const auto* downloaded = task->FirstChildElement("DownloadedPos");
    const auto* id = task->FirstChildElement("TaskId");
    if (!start || !end || !downloaded || !id) return file;
    start->QueryInt64Text(&saved.start);
    end->QueryInt64Text(&saved.end);
    downloaded->QueryInt64Text(&saved.downloaded);
    id->QueryIntText(&saved.id);
    file.tasks.push_back(saved);
  }
  file.read = true;
  return file;
}

TEST(LargeDownload, FiveGibibytesResumeAfterSigkillInTheSecondHalf) {
  NginxServer nginx;
  const std::string source = nginx.root() + "/big.bin";
  WriteMarkedSparseFile(source, kFileSize);
  const std::string digest = test_support::Md5Sum(source);
  ASSERT_EQ(digest.size(), 32u);
  test_support::TempDir dir;
  const std::string output = dir.file("big.bin");
  const std::string taskFile = output + ".xml";
  const std::string url = nginx.httpUrl("/big.bin");

  // Killed once the task file records more than half of the file.
  TaskFile saved;
  {
    ChildProcess tool({LUMAREST_FETCH, url, output, "--workers", "10", "--quiet"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
    while (!((saved = ReadTaskFile(taskFile)).read && saved.downloaded() > kFileSize / 2)) {
      ASSERT_EQ(tool.wait(0), -1) << "ended before the second half";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tool.kill(SIGKILL);
    tool.wait();
  }
  saved = ReadTaskFile(taskFile);
  ASSERT_TRUE(saved.read);
  EXPECT_EQ(saved.contentLength, kFileSize);
  ASSERT_EQ(saved.tasks.size(), static_cast<std::size_t>(kFileSize / kMiB));
  std::int64_t expected = 0;
  bool progressPastFourGibibytes = false;
  for (const auto& task : saved.tasks) {
    EXPECT_EQ(task.start, (task.id - 1) * kMiB);
    EXPECT_EQ(task.start, expected);
    EXPECT_GE(task.downloaded, task.start);
    EXPECT_LE(task.downloaded, task.end);
    expected = task.end + 1;
    progressPastFourGibibytes |= task.start >= (4LL << 30) && task.downloaded > task.start;
  }
  EXPECT_EQ(saved.tasks.back().end, kFileSize);
  EXPECT_TRUE(progressPastFourGibibytes);
  EXPECT_LT(saved.downloaded(), kFileSize);

  const std::size_t logBefore = nginx.accessLog().size();
  ChildProcess resumed({LUMAREST_FETCH, url, output, "--quiet", "--md5", digest});
  const int status = resumed.wait(8 * 60 * 1000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test_support::Md5Sum(output), digest);

  // The resumed run asked only for what the task file lacked: no request of it (from its size
  // probe's and its workers' warm-up connections on) covers a byte the task file had as written.
  // (Bytes sent are no measure: a request cut short because another worker took over its last
  // ranges was sent more than it used.)
  const auto log = nginx.accessLog();
  long long firstConnection = -1;
  for (std::size_t i = logBefore; i < log.size(); ++i)
    if (log[i].method == "HEAD" && (firstConnection < 0 || log[i].connection < firstConnection))
      firstConnection = log[i].connection;
  int gets = 0;
  for (std::size_t i = logBefore; i < log.size(); ++i) {
    if (log[i].method != "GET" || firstConnection < 0 || log[i].connection < firstConnection)
      continue;
    ++gets;
    long long first = 0, last = -1;
    ASSERT_EQ(std::sscanf(log[i].range.c_str(), "bytes=%lld-%lld", &first, &last), 2)
        << log[i].range;
    for (const auto& task : saved.tasks) {
      const std::int64_t written =
          task.downloaded == task.end ? std::min(task.end + 1, kFileSize) : task.downloaded;
      // A span may run on into ranges nothing was written to.
      EXPECT_FALSE(written > task.start && first < written && last >= task.start)
          << log[i].range << " asks again for bytes of range " << task.id;
    }
  }
  EXPECT_GT(gets, 0);
  std::remove(output.c_str());
  std::remove(source.c_str());
}

}  // namespace
