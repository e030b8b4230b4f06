#include "telemetry/failure_report.h"

#include <gtest/gtest.h>

#include <string>

#include "download_test_support.h"
#include "standin_client.h"
#include "test_support.h"

namespace {

using download_test::LogRecorder;

TEST(FailureReport, TheFailedChecksChooseTheExceptionCode) {
  EXPECT_EQ(FailureReportBody(true, true, 42, 1), "");
  // The first flag is the MD5 result and the second the hash result; false means failed, and its
  // name goes into the code. The last argument becomes the Cfg suffix, so false, true, 42, 1 gives
  // MD5_Check_Fail_Cfg1.
  EXPECT_EQ(FailureReportBody(false, true, 42, 1),
            "pid=42&type=2&exception_code=MD5_Check_Fail_Cfg1");
  EXPECT_EQ(FailureReportBody(true, false, 188, 2),
            "pid=188&type=2&exception_code=Hash_Check_Fail_Cfg2");
  // A negative pid and a zero suffix are written as they are, not dropped or replaced.
  EXPECT_EQ(FailureReportBody(false, false, -1, 0),
            "pid=-1&type=2&exception_code=MD5_Hash_Check_Fail_Cfg0");
}

TEST(FailureReport, PostsTheBodyAndLogsTheAnswer) {
  test_support::ServiceStandIn standIn;
  const std::string endpoint = standIn.baseUrl() + "/api/exception/send";
  LogRecorder log;

  // With both checks passed the body is empty, so nothing is posted or logged. This has to run
  // before the failing call, because the emptiness checks look at everything gathered so far.
  SendFailureReport(true, true, 42, 1, endpoint);
  EXPECT_TRUE(standIn.requests("/api/exception/send").empty());
  EXPECT_TRUE(log.lines().empty());

  SendFailureReport(false, true, 42, 1, endpoint);
  const auto requests = standIn.requests("/api/exception/send");
  // Stops the test here on a wrong count, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "pid=42&type=2&exception_code=MD5_Check_Fail_Cfg1");
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{" Send error report: pid=42&type=2&exception_code="
                                     "MD5_Check_Fail_Cfg1, response is "
                                     "{\"code\":0,\"message\":\"report received\"}, return 0"});
}

// The endpoint's answer cannot add records of its own to the log.
TEST(FailureReport, TheAnswerStaysInsideItsRecord) {
  test_support::ServiceStandIn standIn;
  standIn.setBehaviour("/api/exception/send", "body", 0, 0,
                       "ok\n2024-01-01 00:00:00,000--[Thread](1)  Signature passed\r\n");
  LogRecorder log;
  SendFailureReport(true, false, 42, 2, standIn.baseUrl() + "/api/exception/send");
  // The line breaks are expected as the visible characters \n and \r\n, which keeps the answer in
  // a single record.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                " Send error report: pid=42&type=2&exception_code=Hash_Check_Fail_Cfg2, "
                "response is ok\\n2024-01-01 00:00:00,000--[Thread](1)  Signature "
                "passed\\r\\n, return 0"});
}

TEST(FailureReport, AnUnreachableEndpointLogsTheTransferErrorOnly) {
  LogRecorder log;
  const int port = test_support::FreeLoopbackPort();  // nobody listens there
  SendFailureReport(false, false, 7, 2,
                    "http://127.0.0.1:" + std::to_string(port) + "/api/exception/send");
  // The response is empty because no answer came. The final 7 is libcurl's could-not-connect code
  // and only happens to equal the pid.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{" Send error report: pid=7&type=2&exception_code="
                                     "MD5_Hash_Check_Fail_Cfg2, response is , return 7"});
}

}  // namespace
