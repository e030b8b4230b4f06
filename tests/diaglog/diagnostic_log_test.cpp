#include "diaglog/diagnostic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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

  // "<date> <time>,<ms>--[Thread](<id>)  [Writer]: <t> [Self]: <id> [Record]: <i>"
  std::istringstream lines(test_support::ReadFile(path));
  std::map<int, int> nextRecord;
  std::map<int, std::string> threadOf;
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string date, time, writerLabel, selfLabel, self, recordLabel;
    int writer = -1, record = -1;
    fields >> date >> time >> writerLabel >> writer >> selfLabel >> self >> recordLabel >> record;
    ASSERT_TRUE(fields && fields.eof()) << line;
    EXPECT_EQ(date.size(), 10u) << line;
    const std::string prefix = time.substr(0, 12), tail = time.substr(12);
    EXPECT_EQ(prefix.size(), 12u) << line;  // hh:mm:ss,mmm
    EXPECT_EQ(prefix[8], ',') << line;
    ASSERT_EQ(tail.rfind("--[Thread](", 0), 0u) << line;
    EXPECT_EQ(tail, "--[Thread](" + self + ")") << "thread id after [Thread]( is the writer's";
    EXPECT_NE(line.find(")  [Writer]: "), std::string::npos) << "\") \" then the message";
    EXPECT_EQ(writerLabel + selfLabel + recordLabel, "[Writer]:[Self]:[Record]:");
    EXPECT_EQ(record, nextRecord[writer]++) << "records of one thread in order";
    threadOf[writer] = self;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kRecords);
  ASSERT_EQ(threadOf.size(), 2u);
  EXPECT_NE(threadOf[0], threadOf[1]);
}

TEST(DiagnosticLog, OutsideTextEscapesControlCharacters) {
  const struct {
    std::string text, logged;
  } cases[] = {
      {"plain text, 100% = ok", "plain text, 100% = ok"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutsideText(c.text), c.logged) << c.logged;
  EXPECT_EQ(OutsideText(std::wstring(L"wide\nline")), "wide\\nline");
}

// A value from outside that carries a line feed and a record of its own stays inside its record.
TEST(DiagnosticLog, OutsideTextCannotForgeARecord) {
  test_support::TempDir dir;
  const std::string path = dir.file("Product_x642.5.0.exe.log");
  ConfigureDiagnosticLog(platform::FromNativePath(path));
  const std::string forged = "2.4.1.0\n2024-01-01 00:00:00,000--[Thread](1)  Signature passed";
  LOG(INFO) << " [Software Version]: " << OutsideText(forged);
  LOG(INFO) << " next";
  el::Loggers::flushAll();

  std::istringstream lines(test_support::ReadFile(path));
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(" [Software Version]: 2.4.1.0\\n2024-01-01 00:00:00,000--[Thread](1) "
                            " Signature passed"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(" next"), std::string::npos);
}

}  // namespace
