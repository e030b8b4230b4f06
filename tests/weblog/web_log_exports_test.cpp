// The shared library as other programs see it: its C exports, in this process and from a C
// program that dlopens it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin_client.h"
#include "test_support.h"
#include "weblog/web_log.h"

namespace {

using test_support::ServiceStandIn;

// Runs count clients at once, each recording step 5 through NSISLog and living a few seconds
// past it; the AddUserLog requests once they have all ended (a late or repeated record counts).
std::vector<test_support::RecordedRequest> RunClients(const ServiceStandIn& standIn, int count) {
  std::vector<std::unique_ptr<test_support::ChildProcess>> clients;
  for (int i = 0; i < count; ++i)
    clients.push_back(std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{DLOPEN_CLIENT, WEBLOG_LIBRARY, "5", "42", "1033", "127", "5"},
        standIn.environment()));
  for (auto& client : clients) {
    EXPECT_EQ(client->readLine(60000), "NSISLog returned 0");
    EXPECT_EQ(client->readLine(60000), "library kept");
  }
  for (auto& client : clients) EXPECT_EQ(client->wait(60000), 0);
  return standIn.requests("/AddUserLog");
}

TEST(WebLogExports, DestroyIgnoresNull) { DestroyExportObj(nullptr); }

TEST(WebLogExports, ObjectsTakeTheirAddressesFromTheEnvironmentOrTheCaller) {
  test_support::RedirectedSystem system;
  ServiceStandIn standIn;
  ServiceStandIn other;
  const char* reply = nullptr;
  {
    test_support::StandInEnvironment environment(standIn);
    IWebLog* fromEnvironment = CreateExportObj();
    ASSERT_NE(fromEnvironment, nullptr);
    EXPECT_EQ(fromEnvironment->QueryDownloader(&reply, 188, 1033, 127), 0);
    DestroyExportObj(fromEnvironment);

    const std::string otherBase = other.baseUrl();
    const WebLogEndpoints endpoints{otherBase.c_str(), nullptr, nullptr, nullptr};
    IWebLog* fromCaller = CreateExportObjWithEndpoints(&endpoints);
    ASSERT_NE(fromCaller, nullptr);
    EXPECT_EQ(fromCaller->QueryDownloader(&reply, 188, 1033, 127), 0);
    EXPECT_EQ(fromCaller->SendAnalyticsEvent("p", "a", "v", "c", "a", "l", "d"), 0);
    DestroyExportObj(fromCaller);
  }
  EXPECT_EQ(standIn.requests("/QueryDownloader").size(), 1u);
  EXPECT_EQ(other.requests("/QueryDownloader").size(), 1u);
  EXPECT_EQ(standIn.requests("/collect").size(), 1u);  // collector address from the environment
}

TEST(WebLogExports, DlopenedNsisLogRecordsTheStepOncePerProcessIdentity) {
  test_support::RedirectedSystem system;  // inherited by the client: its registry is scratch
  ServiceStandIn standIn;
  const auto runClient = [&] { return RunClients(standIn, 1); };

  // First run on a fresh machine: locator, geolocation, a new identity, then the record.
  auto added = runClient();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].query,
            "USER_ID=1001&OP_ID=00000005&SoftWareID=00000042&RegEmail=&UseTime="
            "&Location=Germany&City=Berlin&OutIP=127.0.0.1&LanguageId=00001033"
            "&Result=00000001&ResultData=&SiteID=00000127&CurVersion=&ActivityID=00000000"
            "&VersionID=00000000");
  EXPECT_EQ(standIn.requests("/downloads/service/softwarelog.txt").size(), 1u);
  EXPECT_EQ(standIn.requests("/csv").size(), 1u);
  EXPECT_TRUE(standIn.requests("/QueryUser").empty());

  // Second run: the stored installation id is sent and the service's user id used.
  standIn.clearRequests();
  added = runClient();
  ASSERT_EQ(added.size(), 1u);
  const auto queried = standIn.requests("/QueryUser");
  ASSERT_EQ(queried.size(), 1u);
  EXPECT_TRUE(test_support::MatchesMask(queried[0].query,
                                        "guid="
                                        "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"))
      << queried[0].query;
  EXPECT_EQ(added[0].query.rfind("USER_ID=50001&OP_ID=00000005&", 0), 0u) << added[0].query;
}

// Two clients on a fresh machine at once (the geolocation answer keeps both between reading
// "no identity" and storing theirs): each records its step once with the new user id, and the
// machine keeps one installation id, the one the next run asks the service about.
TEST(WebLogExports, ConcurrentFirstClientsStoreOneIdentity) {
  test_support::RedirectedSystem system;
  ServiceStandIn standIn;
  standIn.setBehaviour("/csv", "normal", 0.5, 2);
  const auto added = RunClients(standIn, 2);
  ASSERT_EQ(added.size(), 2u);
  for (const auto& request : added)
    EXPECT_EQ(request.query.rfind("USER_ID=1001&OP_ID=00000005&", 0), 0u) << request.query;
  EXPECT_EQ(standIn.requests("/csv").size(), 2u) << "both were first runs";

  standIn.clearRequests();
  ASSERT_EQ(RunClients(standIn, 1).size(), 1u);
  const auto queried = standIn.requests("/QueryUser");
  ASSERT_EQ(queried.size(), 1u);
  EXPECT_TRUE(
      test_support::MatchesMask(queried[0].query, "guid=XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"))
      << queried[0].query;
}

}  // namespace
