// The usage reporter against the services stand-in's analytics collector.
#include "telemetry/user_log.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "standin_client.h"
#include "sysinfo/probes.h"
#include "test_support.h"
#include "weblog/web_log.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

using test_support::RecordedRequest;

constexpr char kPropertyId[] = "UA-TEST-1";

// The machine's one physical adapter (written into the redirected system by the fixture).
const test_support::FakeNetworkInterface kAdapter{"enp0s3", 2, "52:54:00:12:ab:56", true};
// The address of kAdapter in capitals and without its colons, the form in which it ends the client
// id.
constexpr char kAdapterAddress[] = "52540012AB56";

// The client id worked out here from the system's own sources and the known adapter.
std::string ExpectedClientId() {
  std::string id;
  char text[64];
#if defined(__x86_64__) || defined(__i386__)
  // CPUID leaf 1 returns the processor signature in eax and feature flags in edx. The id takes edx
  // first: d = 0x178BFBFF and a = 0x306A9 give "178BFBFF000306A9". If the leaf is not supported
  // the zeros stay and the part is sixteen zeros.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  std::snprintf(text, sizeof text, "%08X%08X", d, a);
  id = text;
#endif
  // The file system id is cut to an unsigned int and printed without padding, so 0x1A2B adds
  // "1A2B". If statvfs fails the part is left out and the adapter address follows directly.
  struct statvfs status {};
  if (statvfs("/usr/bin", &status) == 0) {
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(status.f_fsid));
    id += text;
  }
  return id + kAdapterAddress;
}

// Form-encodes the system name by hand, so the expected text does not come from the reporter's own
// encoder. "Ubuntu 22.04 64bit" becomes "Ubuntu+22.04+64bit".
std::string OsDimension() {
  std::string text;
  for (char c : sysinfo::GetOsName() + " 64bit") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      text += c;
    } else if (c == ' ') {
      text += '+';
    } else {
      char hex[4];
      // The cast keeps a byte above 0x7F from being sign-extended: 0xC3 must print as "%C3". The
      // four chars hold the percent sign, two digits and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      text += hex;
    }
  }
  return text;
}

// Builds a whole expected body. The arguments go in as they are, so callers pass them already
// encoded; country and language match the en_US locale that the fixture sets.
std::string Hit(const std::string& category, const std::string& action, const std::string& label,
                const std::string& dimensions23and4) {
  return "v=1&tid=" + std::string(kPropertyId) + "&cid=" + ExpectedClientId() +
         "&t=event&ec=" + category + "&ea=" + action + "&el=" + label +
         "&an=Downloader&av=1.0.0.1&cd1=1.0.0.1" + dimensions23and4 +
         "&cd5=United+States&cd6=English&cd7=" + OsDimension();
}

// Dimensions 2 to 4 of a reporter that has not been given a product through setProductInfo.
const std::string kNoProduct = "&cd2=SEO&cd3=0&cd4=";

class UserLog : public testing::Test {
 protected:
  UserLog() : environment_(standIn_) {
    // The loopback entry is there to be passed over: ExpectedClientId ends with the address of
    // kAdapter alone.
    test_support::WriteFakeNetworkInterfaces({{"lo", 1, "00:00:00:00:00:00"}, kAdapter});
    setenv("LANG", "en_US.UTF-8", 1);
    // These variables take precedence over LANG, so a value inherited from the shell could change
    // the country and language in the expected bodies.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    // The POST client keeps its cookie file "cloud" in the current folder.
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(workFolder_.path());
  }
  // The body runs before the members are destroyed, so the process has left workFolder_ by the
  // time that folder goes.
  ~UserLog() override { std::filesystem::current_path(previousFolder_); }

  // A new reporter sends a start event by itself, so the hit counts in the tests include one more
  // than the events they report.
  std::unique_ptr<CUserLog> MakeReporter() {
    return std::make_unique<CUserLog>(kPropertyId, CreateExportObj());
  }

  // Waits until the collector has recorded count hits; returns them.
  std::vector<RecordedRequest> WaitForHits(std::size_t count, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto hits = standIn_.requests("/collect");
      if (hits.size() >= count || std::chrono::steady_clock::now() > deadline) return hits;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  test_support::RedirectedSystem system_;
  test_support::TempDir workFolder_;
  std::filesystem::path previousFolder_;
  test_support::ServiceStandIn standIn_;
  test_support::StandInEnvironment environment_;
};

TEST_F(UserLog, HitBodiesByteForByte) {
  auto reporter = MakeReporter();
  auto hits = WaitForHits(1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].headers["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(hits[0].body, Hit("DownloaderInfo00", "launchDownloader001", "", kNoProduct));

  // The expected product part escapes the name by UTF-8 byte: ü becomes %C3%BC, ß becomes %C3%9F,
  // a space becomes + and the characters & = + become %26, %3D and %2B.
  reporter->setProductInfo(106, "Lumarest Grüße & Co=1+2", "http://dl.x/Setup_BING_.exe");
  // With true the event is sent within the call and the result is that of the send; with false it
  // is queued and 0 means no more than that. Sending the immediate one first fixes the order of
  // hits 1 and 2.
  EXPECT_EQ(reporter->reportEvent("Crash Rate", "a&b=c+d", "", true), 0);
  EXPECT_EQ(reporter->reportEvent("Download", "1.Launch", "x y", false), 0);
  hits = WaitForHits(3);
  ASSERT_EQ(hits.size(), 3u);
  const std::string product = "&cd2=PPC&cd3=Bing&cd4=Lumarest+Gr%C3%BC%C3%9Fe+%26+Co%3D1%2B2";
  EXPECT_EQ(hits[1].body, Hit("Crash+Rate", "a%26b%3Dc%2Bd", "", product));
  EXPECT_EQ(hits[2].body, Hit("Download", "1.Launch", "x+y", product));
  EXPECT_EQ(reporter->buildCustomDimensions(),
            "&cd1=1.0.0.1" + product + "&cd5=United+States&cd6=English&cd7=" + OsDimension());
}

TEST_F(UserLog, ResultsOfTheCollectorsAnswers) {
  // One reporter goes through all the answers, and the second "normal" at the end shows that
  // earlier failures do not stick to it.
  auto reporter = MakeReporter();
  ASSERT_EQ(WaitForHits(1).size(), 1u);  // the start event is out of the way
  const struct {
    const char* mode;
    int result;
  } cases[] = {{"normal", 0}, {"html", -3},   {"notfound", -1}, {"fail", -1},
               {"empty", -1}, {"silent", -1}, {"normal", 0}};
  for (const auto& c : cases) {
    standIn_.setBehaviour("/collect", c.mode);
    EXPECT_EQ(reporter->reportEvent("Other", c.mode, "", true), c.result) << c.mode;
  }
  // Counted here instead of written as a number, because the check is just that the two refused
  // events add nothing to whatever the loop sent.
  const std::size_t sent = standIn_.requests("/collect").size();
  EXPECT_EQ(reporter->reportEvent("Other", "", "label", true), -2);
  EXPECT_EQ(reporter->reportEvent("", "action", "label", true), -2);
  EXPECT_EQ(standIn_.requests("/collect").size(), sent) << "an event without action was sent";

  // Without a web-log object an immediate event fails at once, while a queued one is still
  // answered with 0, since its sending is not part of that result.
  CUserLog withoutWebLog(kPropertyId, nullptr);
  EXPECT_EQ(withoutWebLog.reportEvent("Other", "action", "", true), -1);
  EXPECT_EQ(withoutWebLog.reportEvent("Other", "action", "", false), 0);
}

TEST_F(UserLog, EventsQueuedDuringTheIdentityStepGoFirst) {
  // The slowed identity answer holds the sender back while the three events are queued. They
  // therefore stand ahead of the start event, which is expected as the fourth hit.
  standIn_.setBehaviour("/downloads/service/softwarelog.txt", "slow", 1.0);
  auto reporter = MakeReporter();
  for (const char* action : {"1.Launch", "2.Click", "3.Page"})
    reporter->reportEvent("Download", action, "", false);
  const auto hits = WaitForHits(4);
  ASSERT_EQ(hits.size(), 4u);
  // The closing ampersand makes the match cover the whole value and not just its beginning.
  EXPECT_NE(hits[0].body.find("&ea=1.Launch&"), std::string::npos);
  EXPECT_NE(hits[1].body.find("&ea=2.Click&"), std::string::npos);
  EXPECT_NE(hits[2].body.find("&ea=3.Page&"), std::string::npos);
  EXPECT_NE(hits[3].body.find("&ec=DownloaderInfo00&ea=launchDownloader001&el=&"),
            std::string::npos);
  // The identity was established before the first hit.
  EXPECT_FALSE(standIn_.requests("/downloads/service/softwarelog.txt").empty());
}

TEST_F(UserLog, BusyLockDropsOnlyThatEvent) {
  auto reporter = MakeReporter();
  // With the start event delivered first, the hit at index 1 can be nothing but an event of this
  // test.
  ASSERT_EQ(WaitForHits(1).size(), 1u);
  // The lock is found by name, so this object takes the same one that the reporter uses for its
  // queue. A successful wait takes it and set gives it back.
  platform::NamedEvent lock("UserLogMutex", true);
  ASSERT_TRUE(lock.valid());
  ASSERT_EQ(lock.wait(2000), platform::WaitResult::Acquired);
  // The result is 0 although the event is dropped: the caller of a queued event is not told about
  // a busy lock.
  EXPECT_EQ(reporter->reportEvent("Other", "dropped", "", false), 0);
  lock.set();
  EXPECT_EQ(reporter->reportEvent("Other", "kept", "", false), 0);
  const auto hits = WaitForHits(2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_NE(hits[1].body.find("&ea=kept&"), std::string::npos);
  reporter.reset();  // sends whatever is still queued
  // Still two hits after the final drain, so the dropped event was really discarded and not just
  // late.
  EXPECT_EQ(standIn_.requests("/collect").size(), 2u);
}

TEST_F(UserLog, DestructionSendsWhatWasQueued) {
  auto reporter = MakeReporter();
  for (int i = 0; i < 50; ++i) reporter->reportEvent("Other", "q" + std::to_string(i), "", false);
  reporter.reset();
  // Read without waiting, because the destructor must have finished sending. The 51 hits are fifty
  // events and the start event; hit i has to be q followed by i from index 0, which puts the start
  // event last.
  const auto hits = standIn_.requests("/collect");
  ASSERT_EQ(hits.size(), 51u);
  for (int i = 0; i < 50; ++i)
    EXPECT_NE(hits[i].body.find("&ea=q" + std::to_string(i) + "&"), std::string::npos) << i;
}

// Another process holds the queue's lock and never gives it back: the sender stops when asked
// instead of retrying until the drain limit.
TEST_F(UserLog, LockNeverReleasedDoesNotHoldUpDestruction) {
  auto reporter = MakeReporter();
  ASSERT_EQ(WaitForHits(1).size(), 1u);
  platform::NamedEvent lock("UserLogMutex", true);
  ASSERT_EQ(lock.wait(2000), platform::WaitResult::Acquired);
  const auto start = std::chrono::steady_clock::now();
  reporter.reset();
  // Half the drain limit separates a sender that stopped when asked from one that retried until
  // the limit ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(CUserLog::kDrainLimitMs / 2));
  // Gives the named lock back so that later tests in this process can take it.
  lock.set();
}

// A web-log object whose hits hang until their transfers are cancelled.
class HangingWebLog : public IWebLog {
 public:
  // What the test and the web-log object share. The shared pointer keeps it alive after the
  // reporter has deleted the object, so that destroyed can still be read; mutex guards the three
  // flags.
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    bool sending = false, cancelled = false, destroyed = false;
  };
  explicit HangingWebLog(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~HangingWebLog() override {
    const std::lock_guard<std::mutex> guard(record_->mutex);
    record_->destroyed = true;
  }
  int AddUserLog(int, int, const char*, int, int, int, const char*, const char*, int,
                 int) override {
    return -1;
  }
  // Answers 0 and leaves both outputs as they were, because the test needs the sender to get as
  // far as SendAnalyticsEvent.
  int GetUserIdentity(const char**, const char**) override { return 0; }
  int QueryTools(const char**, int, int) override { return -1; }
  int QueryDownloader(const char**, int, int, int) override { return -1; }
  int ReportLog(int, const char*, const char*, const char*) override { return -1; }
  // Announces that it is sending, then blocks. The wait releases the mutex, which lets
  // CancelTransfers set its flag; the predicate covers a cancel that came earlier, and the 60
  // seconds keep a missing cancel from hanging the test run.
  int SendAnalyticsEvent(const char*, const char*, const char*, const char*, const char*,
                         const char*, const char*) override {
    std::unique_lock<std::mutex> guard(record_->mutex);
    record_->sending = true;
    record_->changed.notify_all();
    record_->changed.wait_for(guard, std::chrono::seconds(60), [&] { return record_->cancelled; });
    return -1;
  }
  void CancelTransfers() override {
    const std::lock_guard<std::mutex> guard(record_->mutex);
    record_->cancelled = true;
    record_->changed.notify_all();
  }

 private:
  std::shared_ptr<Record> record_;
};

// A hit that outlasts the drain is cancelled and the sender joined: when the reporter is gone,
// so is its web-log object (nothing is left running inside it while the process exits).
TEST(UserLogExit, ASendOutlastingTheDrainIsCancelledAndJoined) {
  test_support::RedirectedSystem system;
  const auto record = std::make_shared<HangingWebLog::Record>();
  // The reporter takes ownership of the raw pointer, which is why its end can be read from
  // destroyed.
  auto reporter = std::make_unique<CUserLog>(kPropertyId, new HangingWebLog(record));
  {
    // Waits until the hit is really hanging. The block must end before reset: CancelTransfers and
    // the destructor lock the same mutex and would wait for this guard.
    std::unique_lock<std::mutex> guard(record->mutex);
    ASSERT_TRUE(
        record->changed.wait_for(guard, std::chrono::seconds(30), [&] { return record->sending; }));
  }
  reporter.reset();
  const std::lock_guard<std::mutex> guard(record->mutex);
  EXPECT_TRUE(record->cancelled);
  EXPECT_TRUE(record->destroyed);
}

// Start sends three events at once just before the installer ends. A collector that never
// answers holds that end up for the drain limit at most, whatever the sender thread is doing:
// past it the transfer under way is cancelled and every send gives up.
TEST_F(UserLog, ACollectorThatNeverAnswersHoldsUpTheEndOnlyForTheDrainLimit) {
  // The delay is far beyond the length of the test. The hit is still recorded on arrival, so
  // WaitForHits sees it while the sender is stuck on the answer.
  standIn_.setBehaviour("/collect", "slow", 3600);
  auto reporter = MakeReporter();
  ASSERT_EQ(WaitForHits(1).size(), 1u);  // the sender thread waits for the collector's answer
  // This one stays queued behind the hanging hit and must not prolong the destruction below.
  reporter->reportEvent("Download", "6.ProgramFinsh", "", false);
  const auto start = std::chrono::steady_clock::now();
  for (const char* action : {"7.ProgramLaunch", "9.StartWindow", "Close"})
    EXPECT_EQ(reporter->reportEvent("Download", action, "", true), -1) << action;
  const auto ended = std::chrono::steady_clock::now();
  // The three sends share one drain limit: their total has to stay within it plus two seconds of
  // slack, not within three limits.
  EXPECT_LT(ended - start, std::chrono::milliseconds(CUserLog::kDrainLimitMs + 2000));
  reporter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(2))
      << "what was queued waited for the collector";
}

TEST_F(UserLog, ManyThreadsQueueInOrderWithoutOverlap) {
  constexpr int kThreads = 4, kEventsPerThread = 250, kImmediatePerThread = 5;
  auto reporter = MakeReporter();
  std::vector<std::thread> threads;
  // Filled with 1, which is not a success, so a slot that was never written fails the check. Each
  // thread writes its own slots, so no lock is needed.
  std::vector<int> immediateResults(kThreads * kImmediatePerThread, 1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        reporter->reportEvent("Load", "t" + std::to_string(t), std::to_string(i), false);
        // Every 50th event (250 / 5) is followed by an immediate one. Thread 2 at i = 150 writes
        // slot 2 * 5 + 150 / 50 = 13.
        if (i % (kEventsPerThread / kImmediatePerThread) == 0)
          immediateResults[t * kImmediatePerThread + i / (kEventsPerThread / kImmediatePerThread)] =
              reporter->reportEvent("Now", "t" + std::to_string(t), std::to_string(i), true);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int result : immediateResults) EXPECT_EQ(result, 0);

  // 4 * (250 + 5) + 1 = 1021, the last one being the start event.
  const std::size_t total = kThreads * (kEventsPerThread + kImmediatePerThread) + 1;
  const auto hits = WaitForHits(total, 120000);
  reporter.reset();
  // Counted again after the reporter is gone, so that a duplicate sent during the final drain
  // shows up as well.
  ASSERT_EQ(standIn_.requests("/collect").size(), total) << "events were lost or sent twice";
  std::vector<int> next(kThreads, 0);
  for (const RecordedRequest& hit : hits) {
    EXPECT_EQ(hit.overlapping, 0) << "two hits were in flight at once";
    // Immediate hits do not go through the queue, so their place among the others is not checked.
    if (hit.body.find("&ec=Load&") == std::string::npos) continue;
    // Skips the five characters of "&ea=t" to reach the thread number, which is read as one digit:
    // kThreads must not exceed ten.
    const auto at = hit.body.find("&ea=t") + 5;
    const int thread = hit.body[at] - '0';
    const auto labelAt = hit.body.find("&el=") + 4;
    const int index = std::stoi(hit.body.substr(labelAt, hit.body.find('&', labelAt) - labelAt));
    EXPECT_EQ(index, next[thread]) << "thread " << thread << " out of order";
    // Set from the index found, so one gap is reported once and not again for each later event of
    // that thread.
    next[thread] = index + 1;
  }
  for (int count : next) EXPECT_EQ(count, kEventsPerThread);
}

TEST(UsageEventsDefault, IsTheProcessWideReporter) {
  test_support::RedirectedSystem system;
  test_support::ServiceStandIn standIn;
  test_support::StandInEnvironment environment(standIn);
  // The cast turns the reporter's address into that of its sink base, so both sides point to the
  // same kind of subobject before they are compared.
  EXPECT_EQ(&UsageEvents(), static_cast<IUsageEventSink*>(&CUserLog::getInstance()));
  // The identity step writes the (redirected) registry: let it end before the redirection does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (standIn.requests("/collect").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(standIn.requests("/collect").size(), 1u);
}

}  // namespace
