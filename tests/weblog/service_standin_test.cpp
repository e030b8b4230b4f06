// The stand-in of the maker's services, through the client every test suite uses.
#include <gtest/gtest.h>

#include <chrono>

#include "standin_client.h"

namespace {

using test_support::HttpRequest;
using test_support::ServiceStandIn;

// The three requests differ in method, path and expected status so that the recorded list can be
// checked by position. Requests are kept in arrival order, and a path answered with 404 is
// recorded too.
TEST(ServiceStandIn, RecordsEveryRequestWithQueryHeadersAndBody) {
  ServiceStandIn standIn;
  EXPECT_EQ(HttpRequest("GET", standIn.baseUrl() + "/QueryUser?guid=ABC&x=%26").first, 200);
  EXPECT_EQ(HttpRequest("POST", standIn.baseUrl() + "/ReportLog", "a=b").first, 200);
  EXPECT_EQ(HttpRequest("GET", standIn.baseUrl() + "/nowhere").first, 404);

  const auto all = standIn.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].path, "/QueryUser");
  // The query is kept as it was sent: %26 does not turn into an ampersand, so tests can compare a
  // client's exact encoding.
  EXPECT_EQ(all[0].query, "guid=ABC&x=%26");
  EXPECT_EQ(all[1].method, "POST");
  EXPECT_EQ(all[1].body, "a=b");
  EXPECT_EQ(all[1].headers.at("Content-Length"), "3");
  EXPECT_EQ(all[2].path, "/nowhere");
  EXPECT_EQ(standIn.requests("/ReportLog").size(), 1u);

  standIn.clearRequests();
  EXPECT_TRUE(standIn.requests().empty());
}

TEST(ServiceStandIn, NormalAnswers) {
  ServiceStandIn standIn;
  // A user id belongs to its guid: G1 gets 50001, G2 the next number, and G1 asked again gets
  // 50001 once more. An empty guid gets an empty body.
  const auto user = HttpRequest("GET", standIn.baseUrl() + "/QueryUser?guid=G1");
  EXPECT_EQ(user.second, "50001");
  EXPECT_EQ(HttpRequest("GET", standIn.baseUrl() + "/QueryUser?guid=G2").second, "50002");
  EXPECT_EQ(HttpRequest("GET", standIn.baseUrl() + "/QueryUser?guid=G1").second, "50001");
  EXPECT_EQ(HttpRequest("GET", standIn.baseUrl() + "/QueryUser?guid=").second, "");
  EXPECT_EQ(HttpRequest("GET", standIn.locatorUrl()).second, standIn.baseUrl());
  EXPECT_EQ(HttpRequest("GET", standIn.geolocationUrl()).second,
            "success,Germany,DE,BE,Land Berlin,Berlin,10115,52.52,13.405,Europe/Berlin,"
            "Loopback ISP,Loopback Org,AS0 Loopback,127.0.0.1");

  standIn.updateSettings(R"({"product": {"Software_name": "Über & Co", "Md5": "{base}"}})");
  const auto product = HttpRequest("GET", standIn.baseUrl() + "/QueryDownloader").second;
  EXPECT_NE(product.find("<Software_name>Über &amp; Co</Software_name>"), std::string::npos);
  EXPECT_NE(product.find("<Md5>" + standIn.baseUrl() + "</Md5>"), std::string::npos);
}

TEST(ServiceStandIn, BehavioursPerEndpoint) {
  ServiceStandIn standIn({"--behaviour", "/QueryTools=fail"});
  const std::string tools = standIn.baseUrl() + "/QueryTools";
  EXPECT_EQ(HttpRequest("GET", tools).first, 500);

  // The numbers after the name are a delay in seconds and a count of requests.
  standIn.setBehaviour("/QueryTools", "empty", 0, 1);
  const auto empty = HttpRequest("GET", tools);
  EXPECT_EQ(empty.first, 200);
  EXPECT_EQ(empty.second, "");
  EXPECT_NE(HttpRequest("GET", tools).second, "") << "count 1 ends after one request";

  // The garbage must hold none of the marks a real answer has: an XML declaration, a web address
  // or the word success.
  standIn.setBehaviour("/QueryTools", "garbage");
  const auto garbage = HttpRequest("GET", tools).second;
  EXPECT_EQ(garbage.find('<' + std::string("?xml")), std::string::npos);
  EXPECT_EQ(garbage.find("http"), std::string::npos);
  EXPECT_EQ(garbage.find("success"), std::string::npos);

  standIn.setBehaviour("/QueryTools", "body", 0, 0, "<x/>");
  EXPECT_EQ(HttpRequest("GET", tools).second, "<x/>");

  standIn.setBehaviour("/QueryTools", "slow", 0.3);
  // Only a lower bound is checked, 50 ms under the delay, so a busy machine cannot fail it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpRequest("GET", tools).first, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));

  standIn.setBehaviour("/QueryTools", "normal");
  EXPECT_EQ(HttpRequest("GET", tools).first, 200);
  EXPECT_THROW(standIn.setBehaviour("/QueryTools", "explode"), std::runtime_error);
}

}  // namespace
