#include "diaglog/diagnostic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "test_support.h"

namespace {

std::string CurrentThreadText() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return id.str();
}

// Runs first in a fresh process (ctest runs each test alone): nothing configured yet.
TEST(DiagnosticLog, WritesNoFileBeforeConfiguration) {
  test_support::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  LOG(INFO) << " before configuration";
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DiagnosticLog, RecordsFromThreadsCarryTheWritersThreadId) {
  test_support::TempDir dir;
  const std::string path = dir.file("Product_x642.5.0.exe.log");
  ConfigureDiagnosticLog(platform::FromNativePath(path));

  constexpr int kThreads = 2, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string self = CurrentThreadText();
      for (int i = 0; i < kRecords; ++i)
        LOG(INFO) << " [Writer]: " << t << " [Self]: " << self << " [Record]: " << i;
    });
  }
  for (auto& thread : threads) thread.join();
  el::Loggers::flushAll();

  const std::regex record(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}--\[Thread\]\((\S+)\)  \[Writer\]: (\d) )"
      R"(\[Self\]: (\S+) \[Record\]: (\d+)$)");
  std::istringstream lines(test_support::ReadFile(path));
  std::map<int, int> nextRecord;
  std::map<int, std::string> threadOf;
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, record)) << line;
    EXPECT_EQ(match[1].str(), match[3].str()) << line;
    const int writer = std::stoi(match[2].str());
    EXPECT_EQ(std::stoi(match[4].str()), nextRecord[writer]++) << "records of one thread in order";
    threadOf[writer] = match[1].str();
    ++total;
  }
  EXPECT_EQ(total, kThreads * kRecords);
  ASSERT_EQ(threadOf.size(), 2u);
  EXPECT_NE(threadOf[0], threadOf[1]);
}

}  // namespace
