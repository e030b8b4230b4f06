// Ranged transfers against the fault server: what reaches the file, and what the log says.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <thread>

#include "download/download_task_manager.h"
#include "download/download_thread.h"
#include "download/libcurl_tool.h"
#include "download/log_text.h"
#include "download_test_support.h"
#include "platform/sync.h"
#include "test_support.h"

namespace {

constexpr char kUntouched = 0x55;

// One range of a planned file fetched by hand into an output file prefilled with kUntouched.
class RangeTransferTest : public ::testing::Test {
 protected:
  void start(std::size_t size) {
    source_ = download_test::WriteRandomFile(dir_.file("source.bin"), size);
    server_ = std::make_unique<download_test::FaultServer>(dir_.file("source.bin"));
    test_support::WriteFile(dir_.file("out.bin"), std::string(size, kUntouched));
    output_ = std::fopen(dir_.file("out.bin").c_str(), "rb+");
    ASSERT_NE(output_, nullptr);
    plan_ = std::make_unique<CDownloadTaskManager>("", dir_.file("out.bin"), "");
    plan_->planTasks(static_cast<std::int64_t>(size));
  }
  void TearDown() override {
    if (output_) std::fclose(output_);
  }

  DownloadTask& task(int id) { return *plan_->allTasks()[id - 1]; }

  CURLcode fetch(const std::string& url, DownloadTask& range) {
    CDownloadThread worker(&mutex_, output_, nullptr);
    worker.assignTask(&range);  // never started: the transfer runs on this thread
    CLibcurlTool tool;
    return tool.httpDownloadContent(url, range.DownloadedPos, range.EndPos, &worker);
  }

  std::string output() {
    std::fflush(output_);
    return test_support::ReadFile(dir_.file("out.bin"));
  }
  // Whether out[first, last) holds the source's bytes, and untouched elsewhere up to `until`.
  ::testing::AssertionResult holdsSourceOnly(std::int64_t first, std::int64_t last) {
    const std::string out = output();
    if (out.size() != source_.size()) return ::testing::AssertionFailure() << "size " << out.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool inside =
          static_cast<std::int64_t>(i) >= first && static_cast<std::int64_t>(i) < last;
      if (out[i] != (inside ? source_[i] : kUntouched))
        return ::testing::AssertionFailure() << "byte " << i << (inside ? " wrong" : " written");
    }
    return ::testing::AssertionSuccess();
  }

  test_support::RedirectedSystem system_;
  test_support::TempDir dir_;
  platform::NamedMutex mutex_{"mutex_for_downloadthread"};
  std::string source_;
  std::unique_ptr<download_test::FaultServer> server_;
  std::FILE* output_ = nullptr;
  std::unique_ptr<CDownloadTaskManager> plan_;
  download_test::LogRecorder log_;
};

constexpr std::size_t kThreeRanges = 3 * 1048576 + 1234;

TEST_F(RangeTransferTest, AnHonouredRangeFillsExactlyItsBytes) {
  start(kThreeRanges);
  DownloadTask& range = task(1);
  EXPECT_EQ(fetch(server_->url("ok"), range), CURLE_OK);
  EXPECT_EQ(range.DownloadedPos, range.EndPos);
  EXPECT_TRUE(holdsSourceOnly(0, kRangeSize));
  EXPECT_EQ(log_.count(" Request Range: (1, 1048575) 0-1048575"), 1);
}

struct FaultCase {
  const char* mode;
  CURLcode result;
  std::int64_t downloaded;  // bytes of the range in the file afterwards
  bool complete;
};

TEST_F(RangeTransferTest, AFaultyAnswerNeverWritesOutsideItsRangeNorMarksAMissingByteDone) {
  start(kThreeRanges);
  const FaultCase cases[] = {
      {"ignore-range", CURLE_HTTP_RETURNED_ERROR, 0, false},   // 200 for a range not at 0
      {"overflow", CURLE_WRITE_ERROR, kRangeSize, true},       // cut at the range's end
      {"overflow-late", CURLE_WRITE_ERROR, kRangeSize, true},  // the surplus in a chunk of its own
      {"lie-long", CURLE_PARTIAL_FILE, kRangeSize, true},
      {"drop", CURLE_PARTIAL_FILE, kRangeSize / 2, false},
      // Stops one byte short of the range: complete must not be claimed.
      {"lie-short", CURLE_OK, kRangeSize - 1, false},
      // Answers for other bytes than asked for, or of another file: nothing may be written.
      {"wrong-start", CURLE_HTTP_RETURNED_ERROR, 0, false},
      {"past-end", CURLE_HTTP_RETURNED_ERROR, 0, false},
      {"other-total", CURLE_HTTP_RETURNED_ERROR, 0, false},
      {"no-range", CURLE_HTTP_RETURNED_ERROR, 0, false},
      // An unknown total does not make the right bytes wrong.
      {"star-total", CURLE_OK, kRangeSize, true},
      // Redirected to another scheme: refused before any byte.
      {"redirect-ftp", CURLE_UNSUPPORTED_PROTOCOL, 0, false},
  };
  int refused = 0, cut = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::WriteFile(dir_.file("out.bin"), std::string(kThreeRanges, kUntouched));
    DownloadTask& range = task(2);
    range.DownloadedPos = range.StartPos;
    EXPECT_EQ(fetch(server_->url(c.mode), range), c.result);
    EXPECT_EQ(range.isComplete(), c.complete);
    EXPECT_TRUE(holdsSourceOnly(range.StartPos, range.StartPos + c.downloaded));
    if (!c.complete) {
      EXPECT_LT(range.DownloadedPos, range.EndPos);
    }
    refused += c.result == CURLE_HTTP_RETURNED_ERROR;
    cut += c.result == CURLE_WRITE_ERROR;
  }
  EXPECT_EQ(log_.countStartingWith(" Thread: 2 Write Error."), cut);
  EXPECT_EQ(log_.count(AnsiText(" HTTP请求错误")), refused);
}

// Another process holds the write lock and never releases it: the transfer fails within the
// lock's bound, writing nothing.
TEST_F(RangeTransferTest, AWriteLockNeverReleasedFailsTheTransfer) {
  start(kThreeRanges);
  std::promise<void> held, release;
  std::thread holder([&] {
    platform::NamedMutex own("mutex_for_downloadthread");
    own.lock();
    held.set_value();
    release.get_future().wait();
    own.unlock();
  });
  held.get_future().wait();
  DownloadTask& range = task(1);
  auto transfer = std::async(std::launch::async, [&] { return fetch(server_->url("ok"), range); });
  const auto bound = std::chrono::milliseconds(3 * kWriteLockWaitMs);
  const bool ended = transfer.wait_for(bound) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(transfer.get(), CURLE_WRITE_ERROR);
  EXPECT_EQ(range.DownloadedPos, range.StartPos);
  EXPECT_TRUE(holdsSourceOnly(0, 0));
}

TEST_F(RangeTransferTest, ARangeShortOfItsLastByteIsCompletedByTheNextAttempt) {
  start(kThreeRanges);
  DownloadTask& range = task(1);
  EXPECT_EQ(fetch(server_->url("lie-short", 1), range), CURLE_OK);
  EXPECT_EQ(range.DownloadedPos, range.EndPos - 1);
  EXPECT_EQ(fetch(server_->url("lie-short", 1), range), CURLE_OK);
  EXPECT_TRUE(range.isComplete());
  EXPECT_TRUE(holdsSourceOnly(0, kRangeSize));
  EXPECT_EQ(log_.count(" Request Range: (1, 1) 1048574-1048575"), 1);
}

// A chunk that ends just short of the range's last byte leaves DownloadedPos one byte back (the
// range is not complete); the next chunk still goes to its own offset.
TEST_F(RangeTransferTest, AChunkEndingOneByteShortOfTheRangeDoesNotShiftTheNext) {
  start(kThreeRanges);
  DownloadTask& range = task(1);
  EXPECT_EQ(fetch(server_->url("split-last"), range), CURLE_OK);
  EXPECT_TRUE(range.isComplete());
  EXPECT_TRUE(holdsSourceOnly(0, kRangeSize));
}

TEST_F(RangeTransferTest, TheLastRangeNeverWritesPastTheEndOfTheFile) {
  start(kThreeRanges);
  DownloadTask& last = task(3);
  ASSERT_EQ(last.EndPos, static_cast<std::int64_t>(kThreeRanges));
  EXPECT_EQ(fetch(server_->url("overflow"), last), CURLE_WRITE_ERROR);
  EXPECT_TRUE(last.isComplete());
  EXPECT_TRUE(holdsSourceOnly(2 * kRangeSize, kThreeRanges));  // also checks the size
}

TEST_F(RangeTransferTest, AWholeFileAnswerIsUsedOnlyForARangeCoveringTheFile) {
  start(100000);
  DownloadTask& only = task(1);
  EXPECT_EQ(fetch(server_->url("ignore-range"), only), CURLE_OK);
  EXPECT_TRUE(only.isComplete());
  EXPECT_TRUE(holdsSourceOnly(0, 100000));

  // The same answer for a resumed range would put byte 0 at offset 500.
  test_support::WriteFile(dir_.file("out.bin"), std::string(100000, kUntouched));
  only.DownloadedPos = 500;
  EXPECT_EQ(fetch(server_->url("ignore-range"), only), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(only.DownloadedPos, 500);
  EXPECT_TRUE(holdsSourceOnly(0, 0));

  // A whole-file answer one byte short is another file.
  only.DownloadedPos = 0;
  EXPECT_EQ(fetch(server_->url("short-200"), only), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(only.DownloadedPos, 0);
  EXPECT_TRUE(holdsSourceOnly(0, 0));
}

// A range asked for twice, by a request that lags and by a duplicate: whichever completes it
// first writes the rest; the other writes nothing more, whatever still arrives for it.
TEST_F(RangeTransferTest, ARaceForARangeWritesEachByteOnceWhoeverWins) {
  start(kThreeRanges);
  DownloadTask& range = task(2);
  const std::int64_t half = range.StartPos + kRangeSize / 2;
  const std::size_t rest = kRangeSize / 2;
  const std::string wrong(rest, '\xee');
  for (const bool duplicateWins : {true, false}) {
    SCOPED_TRACE(duplicateWins ? "the duplicate completes the range" : "the first request does");
    test_support::WriteFile(dir_.file("out.bin"), std::string(kThreeRanges, kUntouched));
    range.DownloadedPos = range.StartPos;
    SpanRun firstRun({&range}, "");
    CDownloadThread first(&mutex_, output_, nullptr), second(&mutex_, output_, nullptr);
    first.assignTask(&range);  // never started: driven on this thread
    first.setRun(&firstRun);
    first.begin(range.StartPos, range.EndPos);
    ASSERT_EQ(first.receive(source_.data() + range.StartPos, rest), rest);
    // A pause writes what the first request holds: the duplicate asks from there.
    std::this_thread::sleep_for(CDownloadThread::kBatchAge * 2);
    EXPECT_EQ(first.poll(), RangeReceiver::Ending::None);
    ASSERT_EQ(range.DownloadedPos, half);

    SpanRun duplicateRun({&range}, "", 0, &firstRun);
    second.assignTask(&range);
    second.setRun(&duplicateRun);
    second.begin(half, range.EndPos);
    RangeReceiver& winner = duplicateWins ? static_cast<RangeReceiver&>(second) : first;
    RangeReceiver& loser = duplicateWins ? static_cast<RangeReceiver&>(first) : second;
    EXPECT_EQ(winner.receive(source_.data() + half, rest), rest);
    EXPECT_TRUE(range.isComplete());
    // What reaches the loser now (wrong bytes here) is never written.
    loser.receive(wrong.data(), rest);
    EXPECT_EQ(loser.poll(), RangeReceiver::Ending::OnPurpose);
    EXPECT_TRUE(first.end());
    EXPECT_TRUE(second.end());
    EXPECT_TRUE(range.isComplete());
    EXPECT_TRUE(holdsSourceOnly(range.StartPos, range.StartPos + kRangeSize));
  }
  EXPECT_EQ(log_.countStartingWith(" Thread: "), 0);
}

// A range shared near the end: its request writes up to the share's start and the tail share
// from there on, in either order; the range is complete only once both parts are in the file.
TEST_F(RangeTransferTest, ASharedRangeIsCompleteOnceBothOfItsPartsAreIn) {
  start(kThreeRanges);
  DownloadTask& range = task(2);
  const std::int64_t quarter = range.StartPos + kRangeSize / 4;
  const std::int64_t at = range.StartPos + kRangeSize / 2;
  const std::int64_t end = range.writeEnd();
  // What reaches the request past the share's start is wrong here: it must not be written.
  const std::string wrong(static_cast<std::size_t>(end - at), '\xee');
  for (const bool shareFirst : {true, false}) {
    SCOPED_TRACE(shareFirst ? "the tail share is in first" : "the request reaches it first");
    test_support::WriteFile(dir_.file("out.bin"), std::string(kThreeRanges, kUntouched));
    range.DownloadedPos = range.StartPos;
    range.filledFrom = std::numeric_limits<std::int64_t>::max();
    SpanRun requestRun({&range}, "");
    CDownloadThread request(&mutex_, output_, nullptr), tail(&mutex_, output_, nullptr);
    request.assignTask(&range);  // never started: driven on this thread
    request.setRun(&requestRun);
    request.begin(range.StartPos, range.EndPos);
    ASSERT_EQ(request.receive(source_.data() + range.StartPos, quarter - range.StartPos),
              static_cast<std::size_t>(quarter - range.StartPos));

    SpanRun tailRun({&range}, "", 0, &requestRun, at);
    ASSERT_TRUE(tailRun.isTailShare());
    ASSERT_TRUE(requestRun.shareTail(tailRun, at, mutex_));
    EXPECT_FALSE(requestRun.shareTail(tailRun, at + 1, mutex_));  // once
    tail.assignTask(&range);
    tail.setRun(&tailRun);
    tail.begin(at, range.EndPos);
    const auto deliverTail = [&] {
      EXPECT_EQ(tail.receive(source_.data() + at, static_cast<std::size_t>(end - at)),
                static_cast<std::size_t>(end - at));
      EXPECT_EQ(tail.poll(), RangeReceiver::Ending::OnPurpose);
      EXPECT_TRUE(tail.end());
    };
    if (shareFirst) {
      deliverTail();
      EXPECT_FALSE(range.isComplete());  // a quarter is still missing
    }
    request.receive(source_.data() + quarter, static_cast<std::size_t>(at - quarter));
    request.receive(wrong.data(), wrong.size());
    EXPECT_EQ(request.poll(), RangeReceiver::Ending::OnPurpose);
    EXPECT_TRUE(request.end());
    if (!shareFirst) {
      EXPECT_EQ(range.DownloadedPos, at);
      deliverTail();
    }
    EXPECT_TRUE(range.isComplete());
    EXPECT_TRUE(holdsSourceOnly(range.StartPos, end));
  }
  EXPECT_EQ(log_.countStartingWith(" Thread: "), 0);
}

// The status of a shared range is set by whichever of its two requests ends last: the range
// must not go back to the queue, to be asked for a third time, while the other still runs.
TEST_F(RangeTransferTest, ASharedRangeIsSettledByWhicheverOfItsRequestsEndsLast) {
  start(kThreeRanges);
  DownloadTask& range = task(2);
  const std::int64_t at = range.StartPos + kRangeSize / 2;
  for (const bool shareFirst : {true, false}) {
    SCOPED_TRACE(shareFirst ? "the tail share ends first" : "the request ends first");
    test_support::WriteFile(dir_.file("out.bin"), std::string(kThreeRanges, kUntouched));
    range.DownloadedPos = range.StartPos;
    range.RequestTimes = 0;
    range.filledFrom = std::numeric_limits<std::int64_t>::max();
    range.TaskStatus = TASK_RUNNING;  // as the supervising thread hands it out
    SpanRun requestRun({&range}, server_->url("ok"));
    SpanRun tailRun({&range}, server_->url("ok"), 0, &requestRun, at);
    ASSERT_TRUE(requestRun.shareTail(tailRun, at, mutex_));
    CDownloadThread request(&mutex_, output_, nullptr), tail(&mutex_, output_, nullptr);
    request.setRun(&requestRun);
    request.assignTask(&range);  // never started: run() is called on this thread
    tail.setRun(&tailRun);
    tail.assignTask(&range);
    CDownloadThread& first = shareFirst ? tail : request;
    CDownloadThread& last = shareFirst ? request : tail;
    first.run();
    EXPECT_EQ(range.TaskStatus.load(), TASK_RUNNING);
    EXPECT_FALSE(range.isComplete());
    last.run();
    EXPECT_EQ(range.TaskStatus.load(), TASK_ATTEMPTED);
    EXPECT_TRUE(range.isComplete());
    EXPECT_EQ(range.RequestTimes.load(), 2);
    EXPECT_TRUE(holdsSourceOnly(range.StartPos, range.writeEnd()));
  }
}

// Ranges taken over from a running request belong to the run that took them: the request writes
// nothing there (wrong bytes arrive for them here) and leaves their status and request count alone.
TEST_F(RangeTransferTest, ARequestLeavesTheRangesTakenOverFromItAlone) {
  start(kThreeRanges);
  SpanRun run({&task(1), &task(2), &task(3)}, server_->url("late-garbage"));
  CDownloadThread worker(&mutex_, output_, nullptr);
  worker.setRun(&run);
  worker.assignTask(&task(1));  // never started: run() is called on a thread of the test
  std::thread request([&] { worker.run(); });
  // Half of the answer, then a pause: range 3 is untouched.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task(2).isUntouched() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<DownloadTask*> taken = run.handOff(2, mutex_);
  ASSERT_EQ(taken, std::vector<DownloadTask*>{&task(3)});
  task(3).TaskStatus.store(TASK_RUNNING);  // as the run that took it has it
  request.join();
  EXPECT_TRUE(task(1).isComplete());
  EXPECT_EQ(task(1).TaskStatus.load(), TASK_ATTEMPTED);
  EXPECT_EQ(task(2).TaskStatus.load(), TASK_ATTEMPTED);
  EXPECT_EQ(task(3).TaskStatus.load(), TASK_RUNNING);
  EXPECT_EQ(task(3).RequestTimes.load(), 0);
  EXPECT_TRUE(task(3).isUntouched());
  EXPECT_EQ(output().find_first_not_of(kUntouched, 2 * kRangeSize), std::string::npos);
}

TEST_F(RangeTransferTest, AStalledRangeEndsAfterTenSecondsWithATimeOut) {
  start(kThreeRanges);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server_->url("stall"), task(2)), CURLE_OPERATION_TIMEDOUT);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(seconds.count(), 9);
  EXPECT_LT(seconds.count(), 20);
  EXPECT_EQ(log_.count(" Curl Time out"), 1);
  EXPECT_TRUE(holdsSourceOnly(0, 0));
}

TEST(FigureError, LogsTheTextOfEachCode) {
  download_test::LogRecorder log;
  const std::pair<int, const char*> cases[] = {
      {1, " ProtoControl Unsupport!"},
      {2, " Init Failed!"},
      {3, " Curl RemotePath Error"},
      {4, " libcurl InitFailed，Please Try again!"},
      {5, " Cannt resovlve proxy!"},
      {6, " cannt resovlve server!"},
      {7, " Curl Connect Server Error"},
      {8, " FTP服务器非法回复"},
      {9, " Acess Denied!"},
      {10, " FTP连接失败"},
      {11, " FTP服务器未知回复"},
      {12, " FTP连接超时"},
      {13, " Curl unknow error!"},
      {14, " Curl unknow error!"},
      {15, " 内部故障"},
      {16, " HTTP2错误"},
      {17, " FTP获取传输类型失败"},
      {18, " 服务器返回文件大小非法"},
      {19, " Curl Else Error: 19"},
      {20, " Curl Else Error: 20"},
      {21, " Curl Else Error: 21"},
      {22, " HTTP请求错误"},
      {23, " 接收数据错误"},
      {24, " Curl Else Error: 24"},
      {25, " 上传数据错误"},
      {26, " 本地文件读取错误"},
      {27, " 内存不足"},
      {28, " Curl Time out"},
      {29, " Curl Else Error: 29"},
      {30, " FTP端口失败"},
      {31, " Curl Else Error: 31"},
      {32, " Curl Else Error: 32"},
      {33, " 请求的数据范围错误"},
      {34, " Curl Else Error: 34"},
      {99, " Curl Else Error: 99"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(CLibcurlTool::figureError(code), 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], AnsiText(cases[i].second)) << "code " << cases[i].first;
}

class SizeProbeTest : public ::testing::Test {
 protected:
  SizeProbeTest()
      : source_(download_test::WriteRandomFile(dir_.file("source.bin"), 3 * 1048576 + 99)),
        server_(dir_.file("source.bin")) {}

  test_support::TempDir dir_;
  std::string source_;
  download_test::FaultServer server_;
  download_test::LogRecorder log_;
  download_test::RecordingUsageSink events_;
};

TEST_F(SizeProbeTest, HeaderRequestOverTwoRedirectsReturnsEveryBlockInOrder) {
  CLibcurlTool tool;
  std::string text;
  EXPECT_EQ(tool.getHttpHeader(server_.url("redirect2"), text), CURLE_OK);
  EXPECT_LE(text.size(), CLibcurlTool::kHeaderLimit);
  const auto first = text.find("HTTP/1.1 302");
  const auto second = text.find("HTTP/1.1 302", first + 1);
  const auto third = text.find("HTTP/1.1 200", second + 1);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
}

TEST_F(SizeProbeTest, APageRequestReturnsTheBodyUpToItsLimit) {
  CLibcurlTool tool;
  std::string page;
  EXPECT_EQ(tool.getHttpContent(server_.url("redirect2"), 200000, page), CURLE_OK);
  EXPECT_EQ(page, source_.substr(0, 200000));
}

TEST_F(SizeProbeTest, EveryRequestIsHttpOrHttpsEvenAfterARedirect) {
  CLibcurlTool tool;
  std::string text;
  const std::string localFile = "file://" + dir_.file("source.bin");
  EXPECT_EQ(tool.getHttpHeader(localFile, text), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(tool.getHttpContent(localFile, 100, text), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(tool.getHttpContent(server_.url("redirect-ftp"), 100, text),
            CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(SizeProbeTest, OnlyARedirectToHttpIsFollowedByTheProbe) {
  const struct {
    const char* mode;
    std::int64_t size;
  } cases[] = {
      {"redirect-file", 0},  // would read the local file's size
      {"redirect-ftp", 0},
      {"located", static_cast<std::int64_t>(source_.size())},  // Location on a 200 is no redirect
      {"padded", static_cast<std::int64_t>(source_.size())},   // size past the first 2000 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CDownloadTaskManager plan(server_.url(c.mode), dir_.file("out.bin"), dir_.file("out.xml"));
    CURLcode result;
    EXPECT_EQ(plan.getContentLength(result), c.size);
    EXPECT_EQ(plan.remoteUrl(), server_.url(c.mode));
  }
  EXPECT_EQ(log_.countStartingWith(" [Error]: refused redirect to file://"), 1);
  EXPECT_EQ(log_.countStartingWith(" [Error]: refused redirect to ftp://"), 1);
  EXPECT_EQ(server_.stats().count("loop"), 0u);
}

TEST_F(SizeProbeTest, WalksRedirectsOneHopAtATimeAndPlansOnTheFinalAddress) {
  CDownloadTaskManager plan(server_.url("redirect2"), dir_.file("out.bin"), dir_.file("out.xml"));
  CURLcode result;
  EXPECT_EQ(plan.getContentLength(result), static_cast<std::int64_t>(source_.size()));
  EXPECT_EQ(result, CURLE_OK);
  EXPECT_EQ(plan.remoteUrl(), server_.url("ok"));
  const auto stats = server_.stats();
  EXPECT_EQ(stats.at("redirect2").first + stats.at("redirect1").first + stats.at("ok").first, 6)
      << "three header requests, the first two followed by libcurl";
  EXPECT_EQ(log_.count(" Get Contentlength = " + std::to_string(source_.size())), 1);
}

TEST_F(SizeProbeTest, ARedirectLoopEndsWithoutASize) {
  CDownloadTaskManager plan(server_.url("loop"), dir_.file("out.bin"), dir_.file("out.xml"));
  CURLcode result;
  EXPECT_EQ(plan.getContentLength(result), 0);
  // One header request per hop, each followed five times by libcurl before it gives up.
  EXPECT_EQ(server_.stats().at("loop").first, (kMaxRedirectHops + 1) * 6);
  EXPECT_EQ(log_.count(" [Error]: too many redirects from " + server_.url("loop")), 1);
}

TEST_F(SizeProbeTest, ASizeBeyondTheFreeSpaceIsRefused) {
  struct statvfs space;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &space), 0);
  const std::int64_t tooBig =
      static_cast<std::int64_t>(space.f_bavail) * space.f_frsize + 1024 * kRangeSize;
  CDownloadTaskManager plan(server_.url("sized") + "?size=" + std::to_string(tooBig),
                            dir_.file("out.bin"), dir_.file("out.xml"));
  EXPECT_EQ(plan.generateDownloadTask("Download"), ERR_GET_CONTENT_LENGTH);
  EXPECT_TRUE(plan.allTasks().empty());
  EXPECT_EQ(log_.countStartingWith(" [Error]: Content length " + std::to_string(tooBig) +
                                   " exceeds the free space "),
            1);
}

TEST_F(SizeProbeTest, NoSizeAfterFiveAttemptsIsReportedOnce) {
  CDownloadTaskManager plan(server_.url("nosize"), dir_.file("out.bin"), dir_.file("out.xml"));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(plan.generateDownloadTask("Download"), ERR_GET_CONTENT_LENGTH);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(400));
  EXPECT_EQ(server_.stats().at("nosize").first, 5);
  const auto events = events_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].category, "GetSize");
  EXPECT_EQ(events[0].action, "Download");
  EXPECT_EQ(events[0].label, "error:0/error:0/error:0/error:0/error:0");
  EXPECT_FALSE(events[0].sendNow);
  EXPECT_EQ(log_.count(" GetSize: Download, error:0/error:0/error:0/error:0/error:0"), 1);
  EXPECT_EQ(log_.count(" [Error]: Get ContentLength Fail, tried 5 times"), 1);
  EXPECT_TRUE(plan.allTasks().empty());

  CDownloadTaskManager silent(server_.url("nosize"), dir_.file("out.bin"), dir_.file("out.xml"));
  EXPECT_EQ(silent.generateDownloadTask(""), ERR_GET_CONTENT_LENGTH);
  EXPECT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(log_.countStartingWith(" GetSize: "), 1);
}

TEST_F(SizeProbeTest, AFiveGibibyteFileIsPlannedWithoutOverflow) {
  CDownloadTaskManager plan(server_.url("huge"), dir_.file("out.bin"), dir_.file("out.xml"));
  ASSERT_EQ(plan.generateDownloadTask("TestSpeedCdn"), ERR_SUCCESS);
  EXPECT_EQ(plan.contentLength(), 5LL * 1024 * 1024 * 1024);
  ASSERT_EQ(plan.allTasks().size(), 5120u);
  EXPECT_EQ(plan.allTasks().back()->StartPos, 5119LL * 1048576);
  EXPECT_EQ(plan.allTasks().back()->EndPos, 5LL * 1024 * 1024 * 1024);
  EXPECT_EQ(events_.events().at(0).label, "Success/Null/Null/Null/Null");
  // The plan survives the task file and passes its check against the server.
  plan.saveTaskFile();
  CDownloadTaskManager resumed(server_.url("huge"), dir_.file("out.bin"), dir_.file("out.xml"));
  resumed.readTaskFile();
  EXPECT_EQ(resumed.checkDownloadTask(), ERR_SUCCESS);
}

// Each share waits for its own warm-up request only: one whose connection is open goes ahead
// while another's request still hangs, and a hanging one is cut once its deadline passes.
TEST(ConnectionWarmUpTest, EachShareWaitsForItsOwnRequestUntilTheDeadline) {
  test_support::RedirectedSystem system;
  test_support::TempDir dir;
  download_test::WriteRandomFile(dir.file("source.bin"), 4096);
  download_test::FaultServer server(dir.file("source.bin"));
  // Connections complete in its backlog; nothing ever answers.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

  CurlShare answered, hanging;
  // Before the warm-up: its end frees a share still waited for, so a failure cannot hang here.
  std::future<void> answeredReady, hangingReady;
  ConnectionWarmUp warmUp(
      {{&answered, server.url("good", 0)},
       {&hanging, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x"}});
  warmUp.cutAfter(std::chrono::hours(1));
  const auto await = [](CurlShare& share) {
    return std::async(std::launch::async, [&share] { share.awaitWarmUp(); });
  };
  answeredReady = await(answered);
  ASSERT_EQ(answeredReady.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the share waited for another share's request";
  hangingReady = await(hanging);
  EXPECT_EQ(hangingReady.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the share went ahead before its request ended";
  warmUp.cutAfter(std::chrono::milliseconds(0));
  EXPECT_EQ(hangingReady.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the request was not cut at its deadline";
  close(silent);
}

}  // namespace
