/*
 * Runs HTTP requests against a Python server on the loopback address, where the path in the URL
 * selects how the server behaves. HttpGet gives 0 or -1 and appends the body to the caller's
 * string, while HttpPost gives libcurl's own code. The fixture's tests read the server's port from
 * its first output line before they build a URL. The tests outside the fixture cover refused
 * connections, other protocols and TLS, and the TLS test starts its own server with a fresh
 * certificate.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "test_support.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one has its own server process and
// port. The server starts during construction, before SetUp reads from it.
class HttpGetTest : public testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.readLine();
    // A fatal failure in SetUp keeps the test body from running with a URL that has no port.
    ASSERT_FALSE(port_.empty()) << "test server did not start";
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

  test_support::ChildProcess server_{
      {"python3", test_support::SourceDir() + "/tests/platform/http_server.py"}};
  std::string port_;
};

TEST_F(HttpGetTest, AppendsTheBodyOfA200Reply) {
  // The text already in the string shows that the body is appended and does not replace it.
  std::string reply = "kept:";
  EXPECT_EQ(platform::HttpGet(Url("/ok"), reply), 0);
  EXPECT_EQ(reply, "kept:hello from the test server");
}

TEST_F(HttpGetTest, SendsTheFixedRequestHeaders) {
  std::string reply;
  ASSERT_EQ(platform::HttpGet(Url("/headers"), reply), 0);
  EXPECT_NE(reply.find("Accept: */*"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Accept-Language: zh-cn"), std::string::npos);
  EXPECT_NE(reply.find("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; "
                       ".NET CLR 1.1.4322)"),
            std::string::npos);
  EXPECT_NE(reply.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(reply.find("Pragma: no-cache"), std::string::npos);
}

TEST_F(HttpGetTest, FollowsRedirects) {
  std::string reply;
  EXPECT_EQ(platform::HttpGet(Url("/redirect"), reply), 0);
  EXPECT_EQ(reply, "hello from the test server");
}

TEST_F(HttpGetTest, StatusOtherThan200Fails) {
  // The body of an error page must not reach the caller's string, and nothing is printed, unlike
  // for a refused connection.
  std::string reply = "before";
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform::HttpGet(Url("/missing"), reply), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reply, "before");
}

TEST_F(HttpGetTest, SilentServerTimesOutAfterAboutSixSeconds) {
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::HttpGet(Url("/silent"), reply), -1);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // duration_cast drops the fraction, so a wait of 5.99 s counts as 5. The upper bound leaves room
  // for a busy machine.
  EXPECT_GE(seconds, 5);
  EXPECT_LT(seconds, 20);
}

TEST_F(HttpGetTest, StalledBodyFailsKeepingWhatArrived) {
  std::string reply;
  EXPECT_EQ(platform::HttpGet(Url("/trickle"), reply), -1);
  // A failed request can leave part of a body behind, so callers must go by the result and not by
  // whether the string is empty.
  EXPECT_EQ(reply, "0123456789");
}

// A server that keeps sending, slowly or without end, is cut off by the request's bounds; a
// cancelled request ends at once.
TEST_F(HttpGetTest, EveryRequestIsBoundedInTimeAndSize) {
  using Clock = std::chrono::steady_clock;
  std::string reply;
  auto start = Clock::now();
  // Bytes keep arriving here, so the limit on the whole request has to end it, not the wait for
  // the next byte.
  EXPECT_EQ(platform::HttpGet(Url("/drip"), reply, {.totalSeconds = 2}), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  // Replies are appended, so what the previous request left would count against the size checked
  // below.
  reply.clear();
  EXPECT_EQ(platform::HttpGet(Url("/endless"), reply, {.bodyBytes = 100000}), -1);
  EXPECT_LE(reply.size(), 100000u);

  // The flag is set before the call, so a result within 4 s can only come from the cancellation
  // and not from the 6 s time-out.
  const std::atomic<bool> cancel{true};
  start = Clock::now();
  EXPECT_EQ(platform::HttpGet(Url("/silent"), reply, {.cancel = &cancel}), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "the receive time-out is 6 s";

  const platform::HttpLimits defaults;
  EXPECT_LE(defaults.totalSeconds, 60);
  // The upper bound is 16 MiB, 16777216 bytes.
  EXPECT_LE(defaults.bodyBytes, std::size_t{16} << 20);
}

// The failure report's form POST: any status is an answer; only transfer failures are errors.
TEST_F(HttpGetTest, PostSendsTheFormAndKeepsTheReplyWhateverItsStatus) {
  const struct {
    const char* path;
    int result;
    const char* reply;  // null: only bounded
  } cases[] = {
      {"/echo", CURLE_OK, "posted:a=1&b=two type:application/x-www-form-urlencoded"},
      {"/elsewhere", CURLE_OK, "not here"},
      {"/big", CURLE_WRITE_ERROR, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reply;
    // libcurl reports CURLE_WRITE_ERROR when the receiving callback takes fewer bytes than it was
    // handed, which is how an oversized reply is stopped.
    EXPECT_EQ(platform::HttpPost(Url(c.path), "a=1&b=two", reply), c.result);
    if (c.reply)
      EXPECT_EQ(reply, c.reply);
    else
      EXPECT_LE(reply.size(), platform::kHttpPostReplyLimit);
  }
}

TEST(HttpPost, TransferFailuresGiveTheirLibcurlCode) {
  std::string reply;
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/echo";
  EXPECT_EQ(platform::HttpPost(refused, "a=1", reply), CURLE_COULDNT_CONNECT);
  // Getting this code and not a connection error shows that the scheme is turned down before any
  // connection is tried.
  EXPECT_EQ(platform::HttpPost("dict://127.0.0.1:1/", "a=1", reply), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(reply.empty());
}

TEST(HttpGet, RefusedConnectionPrintsCannotOpen) {
  std::string reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform::HttpGet(url + "/", reply), -1);
  // The message is compared whole: it has no line end.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can not open the URL!");
  EXPECT_TRUE(reply.empty());
}

TEST(HttpGet, OnlyWebProtocolsAreOpened) {
  std::string reply;
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform::HttpGet("file:///etc/hostname", reply), -1);
  // Fetching the captured text also ends the capture; GoogleTest allows only one at a time.
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reply.empty());
}

// TLS is verified; SSL_CERT_FILE names the test's own authority.
TEST(HttpGet, HttpsTrustsOnlyTheConfiguredCertificates) {
  test_support::TempDir dir;
  const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  // The URL names the host by address, so the certificate needs that address as a subjectAltName
  // entry. -nodes leaves the key without a passphrase, so the server can load it unattended.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  test_support::ChildProcess server(
      {"python3", test_support::SourceDir() + "/tests/platform/http_server.py", cert, key});
  const std::string url = "https://127.0.0.1:" + server.readLine() + "/ok";

  // An empty file offers no authority at all, so the self-signed certificate has to be rejected.
  setenv("SSL_CERT_FILE", dir.file("empty.pem").c_str(), 1);
  test_support::WriteFile(dir.file("empty.pem"), "");
  std::string reply;
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform::HttpGet(url, reply), -1);
  testing::internal::GetCapturedStdout();

  // A POST may name its own authority instead.
  const std::string echo = url.substr(0, url.rfind('/')) + "/echo";
  // Only failure is required here, not a particular libcurl code.
  EXPECT_NE(platform::HttpPost(echo, "a=1", reply), CURLE_OK);
  EXPECT_EQ(platform::HttpPost(echo, "a=1", reply, cert), CURLE_OK);
  // rfind with position 0 is a prefix test. It also needs the failed requests above to have added
  // nothing to the string.
  EXPECT_EQ(reply.rfind("posted:a=1", 0), 0u) << reply;

  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  reply.clear();
  EXPECT_EQ(platform::HttpGet(url, reply), 0);
  EXPECT_EQ(reply, "hello from the test server");
  // The variable belongs to the whole process and would otherwise affect later tests.
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
