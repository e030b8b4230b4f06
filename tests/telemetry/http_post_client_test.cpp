// The analytics POST client and client id. This executable has a folder of its own, so the error
// log it writes ("Logs/.log" beside it) sees no other test's lines.
#include "http_post_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>

#include "client_id.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "standin_client.h"
#include "test_support.h"

namespace {

// Gives each test an empty log folder and a temporary current folder, so files the client puts in
// the current folder vanish with the test. Both the folder and the log are shared by the whole
// process, so these tests cannot run side by side in one process.
class PostClient : public testing::Test {
 protected:
  PostClient() : logFolder_(platform::ToAnsi(platform::GetExecutableFolder()) + "/Logs") {
    std::filesystem::remove_all(logFolder_);
    std::filesystem::create_directory(logFolder_);
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(workFolder_.path());
  }
  ~PostClient() override {
    // Has to come before the members are destroyed, since the temporary folder would otherwise go
    // away while it is still the current one.
    std::filesystem::current_path(previousFolder_);
    std::filesystem::remove_all(logFolder_);
  }
  // The error log's lines without their time stamps.
  std::vector<std::string> ErrorLines() {
    // A line that lacks the time stamp is kept with a prefix, so it fails the comparison instead
    // of passing unnoticed.
    std::vector<std::string> lines;
    std::istringstream content(test_support::ReadFile(logFolder_ + "/.log"));
    const std::regex stamped(R"(\[\d+/\d+/\d+-\d+:\d+:\d+\] (.*))");
    for (std::string line; std::getline(content, line);) {
      std::smatch match;
      lines.push_back(std::regex_match(line, match, stamped) ? match[1].str()
                                                             : "unstamped: " + line);
    }
    return lines;
  }

  std::string logFolder_;
  test_support::TempDir workFolder_;
  std::filesystem::path previousFolder_;
};

// The body must arrive byte for byte, with the plus sign neither decoded nor escaped. An empty
// header argument adds no header.
TEST_F(PostClient, PostsAFormWithLibcurlDefaults) {
  test_support::ServiceStandIn standIn;
  weblog::HttpPostClient client;
  ASSERT_TRUE(client.ready());
  EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1&ec=a+b"), 0);
  EXPECT_EQ(client.status(), 200);
  EXPECT_EQ(client.reply().substr(0, 6), "GIF89a");
  EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "X-Hit: 2", "v=2"), 0);

  const auto hits = standIn.requests("/collect");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].body, "v=1&ec=a+b");
  // A copy, because looking up with square brackets needs a map that can be changed.
  auto headers = hits[0].headers;
  EXPECT_EQ(headers["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(headers["Accept"], "*/*");
  EXPECT_FALSE(headers["Accept-Encoding"].empty());
  // libcurl sends no User-Agent unless told to, so this shows that the client sets none.
  EXPECT_EQ(headers.count("User-Agent"), 0u);
  EXPECT_EQ(headers.count("X-Hit"), 0u);
  // The extra header belongs to its own request; the first one was checked above not to have it.
  EXPECT_EQ(hits[1].headers.at("X-Hit"), "2");
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(PostClient, StatusAndReplyOfEachRequest) {
  test_support::ServiceStandIn standIn;
  weblog::HttpPostClient client;
  // The last argument limits the behaviour to one request, so the second post gets the normal
  // answer.
  standIn.setBehaviour("/collect", "notfound", 0, 1);
  // The return value tells only whether the transfer worked. A 404 is a complete transfer, so it
  // gives 0 and shows up in the status.
  EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1"), 0);
  EXPECT_EQ(client.status(), 404);
  EXPECT_EQ(client.reply(), "not found\n");
  EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1"), 0);
  EXPECT_EQ(client.status(), 200);
  // The reply is replaced for each request, not appended to the previous one.
  EXPECT_EQ(client.reply().substr(0, 3), "GIF") << "the reply of the earlier request was kept";
}

TEST_F(PostClient, FailedTransfersAreLogged) {
  weblog::HttpPostClient client;
  // Nobody listens on a free port, so the connection is refused at once.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  EXPECT_EQ(client.Post(closed + "/collect", "", "v=1"), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(client.Post("unknown://x", "", "v=1"), 1);        // CURLE_UNSUPPORTED_PROTOCOL
  // One line per failure, in order, with libcurl's code in brackets.
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"Failed to perform request [7]",
                                                    "Failed to perform request [1]"}));
}

// A reply without end fails the request at the cap; a cancelled client ends a request the
// server holds at once.
TEST_F(PostClient, RepliesAreCappedAndRequestsCancellable) {
  test_support::ServiceStandIn standIn;
  // Three times the limit, so the transfer has to be stopped midway. Refusing data in the write
  // callback is what makes libcurl report a write error.
  standIn.setBehaviour("/collect", "body", 0, 1,
                       std::string(3 * weblog::HttpPostClient::kReplyLimit, 'r'));
  weblog::HttpPostClient client;
  EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1"), CURLE_WRITE_ERROR);
  EXPECT_LE(client.reply().size(), weblog::HttpPostClient::kReplyLimit);

  standIn.setBehaviour("/collect", "normal", 30, 1);
  // Already set before the request starts. The flag is declared ahead of the client, which gets a
  // pointer to it, so it outlives the client.
  const std::atomic<bool> cancel{true};
  weblog::HttpPostClient cancelled(&cancel);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cancelled.Post(standIn.analyticsCollectorUrl(), "", "v=1"), CURLE_ABORTED_BY_CALLBACK);
  // Well below the 30 given to the server above, so passing means the request did not wait for the
  // reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// As root the jar is kept in a private folder of root's, never in the current folder, and it
// is neither read nor written through a link planted under its name.
TEST_F(PostClient, RootKeepsTheCookieJarPrivate) {
  if (geteuid() != 0) TEST_NOT_PERMITTED_HERE("the jar's place for root needs root");
  test_support::RedirectedSystem system;
  const std::string jar = weblog::CookieJarPath();
  EXPECT_EQ(jar, platform::SystemRoot() + "/var/lib/lumarest/cookies/cloud");
  test_support::ServiceStandIn standIn;
  // The folder is made beforehand with access for its owner only, so that the jar in it counts as
  // private.
  std::filesystem::create_directories(std::filesystem::path(jar).parent_path());
  std::filesystem::permissions(std::filesystem::path(jar).parent_path(),
                               std::filesystem::perms::owner_all);
  // One line in the Netscape cookie format: host, subdomain flag, path, secure flag, expiry, name
  // and value. Expiry 0 marks a session cookie.
  test_support::WriteFile(jar, "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tkept\n");
  {
    // The block ends the client before the jar is read, because libcurl writes its cookie jar when
    // the handle is cleaned up.
    weblog::HttpPostClient client;
    EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1"), 0);
  }
  const auto hits = standIn.requests("/collect");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].headers.at("Cookie"), "session=kept");
  EXPECT_NE(test_support::ReadFile(jar).find("\tsession\tkept"), std::string::npos);
  // The current folder must stay without a jar when running as root.
  EXPECT_FALSE(std::filesystem::exists(workFolder_.file("cloud")));

  const std::string victim = workFolder_.file("victim");
  // A valid cookie line on purpose: if the link were followed when reading, this cookie would
  // appear in the request.
  test_support::WriteFile(victim, "127.0.0.1\tFALSE\t/\tFALSE\t0\tplanted\tcookie\n");
  std::filesystem::remove(jar);
  std::filesystem::create_symlink(victim, jar);
  {
    weblog::HttpPostClient client;
    EXPECT_EQ(client.Post(standIn.analyticsCollectorUrl(), "", "v=1"), 0);
  }
  EXPECT_EQ(standIn.requests("/collect").at(1).headers.count("Cookie"), 0u);
  // Unchanged content shows that the jar was not written through the link either.
  EXPECT_EQ(test_support::ReadFile(victim), "127.0.0.1\tFALSE\t/\tFALSE\t0\tplanted\tcookie\n");
}

// On a machine of known adapters: the first by index that sits on a PCI bus or is wireless and
// has a six-byte address.
TEST(ClientId, HardwareIdThenFirstPhysicalAdapter) {
  // Taken once before the system is redirected; each case below expects the same text again at the
  // front of the client id.
  const std::string hardware = weblog::MakeHardwareId();
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_GE(hardware.size(), 16u);
#endif
  // Only digits and upper-case A to F are allowed.
  for (char c : hardware)
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));

  using Adapter = test_support::FakeNetworkInterface;
  const Adapter loopback{"lo", 1, "00:00:00:00:00:00"};
  const Adapter usb{"usb0", 2, "02:00:00:00:00:07"};
  const Adapter pci{"enp0s3", 5, "52:54:00:12:ab:56", true};
  const Adapter wireless{"wlp2s0", 4, "3c:a9:f4:00:00:01", false, true};
  // Its index 3 is lower than that of the other physical adapters, so it would win if the missing
  // address did not rule it out.
  const Adapter pciWithoutAddress{"ib0", 3, "", true};
  // The order in the list does not matter, only the index: in the first row wireless has 4 and
  // beats pci with 5. The address is expected without colons and in upper case, so
  // 3c:a9:f4:00:00:01 becomes 3CA9F4000001.
  const struct {
    std::vector<Adapter> adapters;
    std::string expected;
  } cases[] = {
      {{loopback, usb, pci, wireless}, "3CA9F4000001"},  // the lower index wins
      {{pci, loopback, usb}, "52540012AB56"},            // the only physical one
      {{loopback, pciWithoutAddress, pci}, "52540012AB56"},
      {{loopback, usb}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // A new redirected system for each row, so adapters of the previous row are not found again.
    test_support::RedirectedSystem system;
    test_support::WriteFakeNetworkInterfaces(c.adapters);
    EXPECT_EQ(weblog::FirstAdapterAddress(), c.expected) << c.adapters.size() << " adapters";
    // Without a suitable adapter the client id is the hardware part alone.
    EXPECT_EQ(weblog::MakeClientId(), hardware + c.expected);
  }
}

}  // namespace
