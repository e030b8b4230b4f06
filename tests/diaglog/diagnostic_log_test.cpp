/*
 * Checks the diagnostic log from the LOG call to the text in its file, and the cases in which that
 * file is refused. The tests that need a file point the log at a path in a temporary folder with
 * ConfigureDiagnosticLog, write records, flush and read the text back. That setting belongs to the
 * whole process and outlasts a test, so each test sets its own path before logging. Escaping by
 * OutsideText is checked first by itself and then inside a real record.
 */
#include "diaglog/diagnostic_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "test_support.h"

namespace {

// A std::thread::id can only be turned into text by streaming it, and the log's thread field is
// compared with this text.
std::string CurrentThreadText() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return id.str();
}

// Runs first in a fresh process (ctest runs each test alone): nothing configured yet.
TEST(DiagnosticLog, WritesNoFileBeforeConfiguration) {
  test_support::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // A log opened under a relative default name would land in this empty folder and be noticed. The
  // old folder is restored before the temporary one is removed.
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
    // The number t is copied because the loop goes on changing it, and the id is taken inside the
    // thread, so it is the writer's own.
    threads.emplace_back([t] {
      const std::string self = CurrentThreadText();
      for (int i = 0; i < kRecords; ++i)
        LOG(INFO) << " [Writer]: " << t << " [Self]: " << self << " [Record]: " << i;
    });
  }
  // The threads must be finished before the flush, or records still being written would be missing
  // from the count of 400.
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
    // Time and thread field have no space between them, so they arrive as one word, which is split
    // after 12 characters below. Requiring the end of the line afterwards catches two records
    // mixed into one.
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
    // A writer's first lookup creates 0, and each record moves it on by one. Order is required
    // only within a thread; the two may interleave freely.
    EXPECT_EQ(record, nextRecord[writer]++) << "records of one thread in order";
    threadOf[writer] = self;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kRecords);
  ASSERT_EQ(threadOf.size(), 2u);
  EXPECT_NE(threadOf[0], threadOf[1]);
}

TEST(DiagnosticLog, OutsideTextEscapesControlCharacters) {
  // The NUL case passes its length of 7, since a plain literal would end at the NUL. Bytes of
  // UTF-8 characters pass unchanged, and so does a backslash, so an escaped line feed and a typed
  // "\n" look the same in the log.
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
  // A raw line feed in the value would have made three lines. The check is fatal because both
  // records are indexed below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(" [Software Version]: 2.4.1.0\\n2024-01-01 00:00:00,000--[Thread](1) "
                            " Signature passed"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(" next"), std::string::npos);
}

// The log sits in the work folder under the temporary folder, where another user may have made
// the folder first, or left a link under the log's name: nothing is written through either.
TEST(DiagnosticLog, NeverWritesThroughALinkOrIntoAFolderOthersCanChange) {
  namespace fs = std::filesystem;
  constexpr uid_t kOtherUser = 65534;
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("another user's folder is made by root");
  struct Case {
    const char* name;
    // Prepares the scene in a sticky shared folder (as /tmp) and answers the log's path.
    std::function<std::string(const fs::path& shared, const fs::path& victim)> prepare;
    bool written;
  } const cases[] = {
      {"own private folder",
       [](const fs::path& shared, const fs::path&) { return (shared / "work" / "x.log").string(); },
       true},
      {"another user's folder with a link at the log's name",
       [&](const fs::path& shared, const fs::path& victim) {
         fs::create_directory(shared / "work");
         fs::create_symlink(victim, shared / "work" / "x.log");
         // lchown changes the link itself; chown would follow it and give away the victim file
         // instead.
         lchown((shared / "work" / "x.log").c_str(), kOtherUser, kOtherUser);
         chown((shared / "work").c_str(), kOtherUser, kOtherUser);
         return (shared / "work" / "x.log").string();
       },
       false},
      {"another user's folder with a link to a file not yet there",
       [&](const fs::path& shared, const fs::path& victim) {
         fs::create_directory(shared / "work");
         // The link's target does not exist, so opening through it would create the file; the
         // check for ".new" below looks for that.
         fs::create_symlink(victim.string() + ".new", shared / "work" / "x.log");
         chown((shared / "work").c_str(), kOtherUser, kOtherUser);
         return (shared / "work" / "x.log").string();
       },
       false},
      {"own private folder with a link at the log's name",
       [](const fs::path& shared, const fs::path& victim) {
         fs::create_directory(shared / "work");
         // With a private mode on the folder, the link is the only reason left to refuse the log.
         chmod((shared / "work").c_str(), 0700);
         fs::create_symlink(victim, shared / "work" / "x.log");
         return (shared / "work" / "x.log").string();
       },
       false},
      {"own folder others can write into",
       [](const fs::path& shared, const fs::path&) {
         fs::create_directory(shared / "work");
         // There is no link here, so the folder's mode alone must cause the refusal. It is set by
         // chmod because the umask would limit the mode given at creation.
         chmod((shared / "work").c_str(), 0777);
         return (shared / "work" / "x.log").string();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path shared = fs::path(dir.path()) / "shared", victim = dir.file("victim");
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    test_support::WriteFile(victim, "precious\n");
    const std::string log = c.prepare(shared, victim);
    // Standard output, where the records go in any case, into a file of the test's.
    std::fflush(stdout);
    // Keeps the real output so it can be put back. stdout is flushed before each switch, so
    // buffered text goes to the side it was written for.
    const int savedOutput = dup(STDOUT_FILENO);
    const int output = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_TRUE(savedOutput >= 0 && output >= 0 && dup2(output, STDOUT_FILENO) == STDOUT_FILENO);
    ConfigureDiagnosticLog(platform::FromNativePath(log));
    LOG(INFO) << " [Case]: " << c.name;
    el::Loggers::flushAll();
    std::fflush(stdout);
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(output);
    EXPECT_EQ(test_support::ReadFile(victim), "precious\n");
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    // The link test comes first because ReadFile would follow a link and report on the victim's
    // text.
    const bool written =
        !fs::is_symlink(log) && test_support::ReadFile(log).find(c.name) != std::string::npos;
    EXPECT_EQ(written, c.written);
    // A refused file is said, and the records still reach standard output.
    const std::string shown = test_support::ReadFile(dir.file("stdout"));
    // Compared both ways: the refusal must appear when the file is not written and must be absent
    // when it is.
    EXPECT_EQ(shown.find(" Diagnostic log file refused: ") != std::string::npos, !c.written)
        << shown;
    EXPECT_NE(shown.find(std::string(" [Case]: ") + c.name), std::string::npos) << shown;
  }
}

}  // namespace
