// The web-log object against the stand-in of the maker's services, with a scratch registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "error_log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "standin_client.h"
#include "test_support.h"
#include "web_log_object.h"

namespace {

using test_support::ServiceStandIn;
using weblog::WebLog;

// StoreIdentity writes this key and StoredValue reads it, so both must keep naming the key that
// WebLog itself uses.
constexpr wchar_t kIdentityKey[] = L"SOFTWARE\\GuidGuid13";
const std::string kGeoQuery = "&Location=Germany&City=Berlin&OutIP=127.0.0.1";

// Puts the scratch registry into the state an earlier run would leave. A failed assertion returns
// from this helper only; the calling test goes on.
void StoreIdentity(const std::wstring& installationId, const std::wstring& userId) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kIdentityKey,
                                      platform::KEY_ALL_ACCESS, &key),
            platform::kRegSuccess);
  platform::RegSetString(key, L"guid", installationId);
  platform::RegSetString(key, L"user_id", userId);
  platform::RegCloseKey(key);
}

// A key that cannot be opened gives an empty string, so a match with a non-empty text also shows
// that the key exists.
std::wstring StoredValue(const std::wstring& name) {
  platform::HKEY key = nullptr;
  std::wstring text;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kIdentityKey, platform::KEY_QUERY_VALUE,
                              &key) == platform::kRegSuccess) {
    platform::RegGetString(key, name, &text);
    platform::RegCloseKey(key);
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so recorded requests and the object's cached
// identity and location do not carry over from one test to the next.
class WebLogTest : public ::testing::Test {
 protected:
  weblog::Endpoints endpoints() const {
    return {standIn.baseUrl(), standIn.locatorUrl(), standIn.geolocationUrl(),
            standIn.analyticsCollectorUrl()};
  }
  // Returns the queries undecoded and in recorded order, so a comparison checks the encoding, the
  // field order and the number of requests at once.
  std::vector<std::string> queries(const std::string& path) const {
    std::vector<std::string> result;
    for (const auto& request : standIn.requests(path)) result.push_back(request.query);
    return result;
  }

  test_support::RedirectedSystem system;
  ServiceStandIn standIn;
  WebLog webLog{endpoints()};
};

// Letters, digits and - _ . ~ pass unchanged, a blank becomes a plus, and other bytes become %
// with two upper-case hex digits. A real plus must become %2B, or it would read as a blank.
// Encoding goes byte by byte: the two UTF-8 bytes of one accented letter give %C3%A9, and a
// newline keeps its leading zero as %0A.
TEST(FormEncode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"two&words here", "two%26words+here"},
      {"a=b?c/d%e+f#g", "a%3Db%3Fc%2Fd%25e%2Bf%23g"},
      {"\xC3\xA9\n\x7F", "%C3%A9%0A%7F"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(weblog::FormEncode(text), encoded) << text;
}

// The choice is made for each address separately: here the base comes from the environment, the
// locator from the caller although others are null, and the geolocation address from the build
// because its variable is empty.
TEST(ResolveEndpoints, GivenThenEnvironmentThenBuildSetting) {
  setenv("INSTALLER_SERVICE_BASE", "http://127.0.0.1:1/from-env", 1);
  setenv("INSTALLER_GEOLOCATION_URL", "", 1);
  const WebLogEndpoints given{nullptr, "http://127.0.0.1:2/given", nullptr, nullptr};
  const weblog::Endpoints resolved = weblog::ResolveEndpoints(&given);
  // The variables go before the checks, since the comparison below resolves again and needs the
  // plain build setting, and since the environment is shared by the whole process.
  unsetenv("INSTALLER_SERVICE_BASE");
  unsetenv("INSTALLER_GEOLOCATION_URL");
  EXPECT_EQ(resolved.serviceBase, "http://127.0.0.1:1/from-env");
  EXPECT_EQ(resolved.serviceLocatorUrl, "http://127.0.0.1:2/given");
  EXPECT_EQ(resolved.geolocationUrl, weblog::ResolveEndpoints(nullptr).geolocationUrl);
  EXPECT_FALSE(resolved.geolocationUrl.empty()) << "empty variable falls back to the build";
}

// The locator's answer becomes the base of every usage request: without a test's loopback
// address, both are reached over TLS.
TEST(ResolveEndpoints, TheUsageServiceAndItsLocatorDefaultToHttps) {
  // A value set by whoever started the tests would hide the built-in default.
  unsetenv("INSTALLER_SERVICE_BASE");
  unsetenv("INSTALLER_SERVICE_LOCATOR_URL");
  const weblog::Endpoints defaults = weblog::ResolveEndpoints(nullptr);
  // rfind with position 0 can match only at the start, so the result is 0 for a text with this
  // prefix and npos otherwise.
  EXPECT_EQ(defaults.serviceBase.rfind("https://", 0), 0u) << defaults.serviceBase;
  EXPECT_EQ(defaults.serviceLocatorUrl.rfind("https://", 0), 0u) << defaults.serviceLocatorUrl;
}

// With nothing stored, GetUserIdentity makes an installation id, pairs it with user id 1001 and
// writes both to the registry. The geolocation lookup happens on the way, which is why location()
// is filled without a call of its own.
TEST_F(WebLogTest, FirstIdentityIsCreatedAndStored) {
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);
  ASSERT_NE(installationId, nullptr);
  EXPECT_TRUE(test_support::MatchesMask(installationId, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"))
      << installationId;
  EXPECT_STREQ(userId, "1001");
  EXPECT_EQ(StoredValue(L"guid"), platform::ToWide(installationId));
  EXPECT_EQ(StoredValue(L"user_id"), L"1001");
  // Nothing to ask the service about yet: locator and geolocation only.
  EXPECT_EQ(standIn.requests("/downloads/service/softwarelog.txt").size(), 1u);
  EXPECT_TRUE(standIn.requests("/QueryUser").empty());
  EXPECT_EQ(standIn.requests("/csv").size(), 1u);
  EXPECT_EQ(webLog.location(), "Germany");
}

// Two first runs at once (the geolocation lookup keeps both between reading "no identity" and
// storing theirs): the machine ends with one guid, and both hand out that one.
TEST_F(WebLogTest, ConcurrentFirstRunsAgreeOnOneIdentity) {
  standIn.setBehaviour("/csv", "normal", 0.5);
  std::string installationIds[2];
  std::vector<std::thread> runs;
  for (std::string& id : installationIds)
    runs.emplace_back([&] {
      // Each thread has its own object, so the two can agree only through what is stored outside
      // them. The id is copied into the array while the object still lives.
      WebLog own{endpoints()};
      const char* installationId = nullptr;
      if (own.GetUserIdentity(&installationId, nullptr) == 0) id = installationId;
    });
  for (auto& run : runs) run.join();
  // Without this check two failed calls would leave two empty strings, which compare equal.
  EXPECT_FALSE(installationIds[0].empty());
  EXPECT_EQ(installationIds[0], installationIds[1]);
  EXPECT_EQ(platform::ToAnsi(StoredValue(L"guid")), installationIds[0]);
  EXPECT_EQ(standIn.requests("/csv").size(), 2u) << "both runs were first runs";
}

TEST_F(WebLogTest, KnownIdentityAsksTheServiceForTheUserId) {
  StoreIdentity(L"11111111-2222-3333-4444-555555555555", L"1001");
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);
  EXPECT_STREQ(installationId, "11111111-2222-3333-4444-555555555555");
  EXPECT_STREQ(userId, "50001");
  EXPECT_EQ(queries("/QueryUser"),
            std::vector<std::string>{"guid=11111111-2222-3333-4444-555555555555"});
}

// An empty reply is still an answer, unlike a failed request: the guid stays and the user id falls
// back to 1001, both in the result and in the registry. The stored 777 makes that reset visible.
TEST_F(WebLogTest, EmptyUserReplyKeepsInstallationIdAndResetsUser) {
  StoreIdentity(L"AAAAAAAA-2222-3333-4444-555555555555", L"777");
  standIn.setBehaviour("/QueryUser", "empty");
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);
  EXPECT_STREQ(installationId, "AAAAAAAA-2222-3333-4444-555555555555");
  EXPECT_STREQ(userId, "1001");
  EXPECT_EQ(StoredValue(L"guid"), L"AAAAAAAA-2222-3333-4444-555555555555");
  EXPECT_EQ(StoredValue(L"user_id"), L"1001");
}

// The call returns 0 even though three attempts failed, so a caller has to look at the texts and
// not at the result. The stored values stay for a later run.
TEST_F(WebLogTest, UnreachableServiceHandsOutEmptyIdentity) {
  StoreIdentity(L"BBBBBBBB-2222-3333-4444-555555555555", L"50001");
  standIn.setBehaviour("/QueryUser", "fail");
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);
  EXPECT_STREQ(installationId, "");
  EXPECT_STREQ(userId, "");
  EXPECT_EQ(standIn.requests("/QueryUser").size(), 3u);
  EXPECT_EQ(StoredValue(L"user_id"), L"50001") << "registry untouched";
}

TEST_F(WebLogTest, OverlongRegistryValueCountsAsMissing) {
  // 130 characters of two bytes make 260, and the terminating zero adds two. The test fixes only
  // that this length is refused, not where the limit lies.
  StoreIdentity(std::wstring(130, L'C'), L"50001");  // 262 bytes with the terminating zero
  // QueryUser is called directly, so no new identity is created in place of the refused one, and
  // it must give up before sending anything.
  ASSERT_EQ(webLog.QueryUser(), -1);
  EXPECT_TRUE(standIn.requests("/QueryUser").empty());
}

TEST_F(WebLogTest, ServiceBaseFromTheLocator) {
  // One web address, blanks around it dropped, is taken; anything else (a captive portal's page,
  // two addresses, another scheme, no address) leaves the built-in base.
  const struct {
    const char* reply;
    std::string base;
  } cases[] = {
      {"http://127.0.0.1:9/elsewhere\r\n", "http://127.0.0.1:9/elsewhere"},
      {" \thttps://127.0.0.1:9/s \n", "https://127.0.0.1:9/s"},
      {"maintenance", standIn.baseUrl()},
      {"<html><a href=\"http://portal.example/login\">log in</a></html>", standIn.baseUrl()},
      {"http://127.0.0.1:9/a http://127.0.0.1:9/b", standIn.baseUrl()},
      {"http://127.0.0.1:9/a\nhttp://127.0.0.1:9/b", standIn.baseUrl()},
      {"ftp://127.0.0.1/x", standIn.baseUrl()},
      {"file:///etc/passwd", standIn.baseUrl()},
      {"http://", standIn.baseUrl()},
  };
  for (const auto& c : cases) {
    standIn.setBehaviour("/downloads/service/softwarelog.txt", "body", 0, 1, c.reply);
    EXPECT_EQ(webLog.FetchServiceBase(), 0) << c.reply;
    EXPECT_EQ(webLog.serviceBase(), c.base) << c.reply;
  }

  // Sets a base that differs from the built-in one, so that "unchanged" below cannot be mistaken
  // for "reset". The list is then cleared because the count of three covers requests to any path.
  standIn.setBehaviour("/downloads/service/softwarelog.txt", "body", 0, 1, "http://x");
  webLog.FetchServiceBase();
  standIn.clearRequests();
  standIn.setBehaviour("/downloads/service/softwarelog.txt", "fail");
  EXPECT_EQ(webLog.FetchServiceBase(), -1);
  EXPECT_EQ(webLog.serviceBase(), "http://x") << "unchanged after three failures";
  EXPECT_EQ(standIn.requests().size(), 3u);

  standIn.setBehaviour("/downloads/service/softwarelog.txt", "fail", 0, 2);
  EXPECT_EQ(webLog.FetchServiceBase(), 0) << "the third attempt succeeds";
  EXPECT_EQ(webLog.serviceBase(), standIn.baseUrl());
}

// The country is the second field and the city the sixth, while the address is whatever follows
// the last comma: "success,Chile,CL" therefore has no city and gives CL as the address. A line end
// is dropped, and a reply that does not start with success fills nothing.
TEST_F(WebLogTest, GeolocationReplies) {
  struct Case {
    std::string reply;
    int result;
    std::string location, city, outIp;
  };
  const Case cases[] = {
      {"success,United States,US,CA,California,Mountain View,94043,x,y,z,i,o,a,203.0.113.9\n", 0,
       "United States", "Mountain View", "203.0.113.9"},
      {"success,Chile,CL", 0, "Chile", "", "CL"},
      {"success", 0, "", "", ""},
      {"fail,private range,,,,,,,,,,,,127.0.0.1", -1, "", "", ""},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, or a field expected empty could still hold the text of the
    // case before.
    WebLog fresh(endpoints());
    standIn.setBehaviour("/csv", "body", 0, 0, c.reply);
    EXPECT_EQ(fresh.LookupGeoLocation(), c.result) << c.reply;
    EXPECT_EQ(fresh.location(), c.location) << c.reply;
    EXPECT_EQ(fresh.city(), c.city) << c.reply;
    EXPECT_EQ(fresh.outIp(), c.outIp) << c.reply;
  }
}

TEST_F(WebLogTest, GeolocationAsksUpToFiveTimesAndStopsOnAnEmptyFirstReply) {
  // Two garbage replies and then a normal one make three requests. With garbage throughout, the
  // lookup gives up after the fifth.
  standIn.setBehaviour("/csv", "garbage", 0, 2);
  EXPECT_EQ(webLog.LookupGeoLocation(), 0);
  EXPECT_EQ(standIn.requests("/csv").size(), 3u);
  EXPECT_EQ(webLog.city(), "Berlin");

  standIn.clearRequests();
  standIn.setBehaviour("/csv", "garbage");
  WebLog second(endpoints());
  EXPECT_EQ(second.LookupGeoLocation(), -1);
  EXPECT_EQ(standIn.requests("/csv").size(), 5u);

  standIn.clearRequests();
  // An empty first reply is not retried, so a single request is recorded.
  standIn.setBehaviour("/csv", "empty");
  EXPECT_EQ(second.LookupGeoLocation(), -1);
  EXPECT_EQ(standIn.requests("/csv").size(), 1u);
}

TEST_F(WebLogTest, AddUserLogQuery) {
  const char* installationId = nullptr;
  const char* userId = nullptr;
  // The record takes its user id and location from the object, so the identity has to be fetched
  // first.
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);

  EXPECT_EQ(webLog.AddUserLog(3, -1, "a&b=c d", 42, 1033, 127, "1.0 beta", "x@y.z&OP_ID=1", 7, -8),
            0);
  // Numbers are padded with zeros to eight characters, the sign included: 3 becomes 00000003 and
  // -1 becomes -0000001. The e-mail text carries "&OP_ID=1", which would add a second OP_ID field
  // if it were not encoded.
  EXPECT_EQ(queries("/AddUserLog"),
            std::vector<std::string>{
                "USER_ID=1001&OP_ID=00000003&SoftWareID=00000042&RegEmail=x%40y.z%26OP_ID%3D1"
                "&UseTime=" +
                kGeoQuery +
                "&LanguageId=00001033&Result=-0000001&ResultData=a%26b%3Dc+d&SiteID=00000127"
                "&CurVersion=1.0+beta&ActivityID=00000007&VersionID=-0000008"});

  // Null texts are sent empty; an empty reply is a failure.
  standIn.clearRequests();
  standIn.setBehaviour("/AddUserLog", "empty", 0, 1);
  EXPECT_EQ(webLog.AddUserLog(1, 1, nullptr, 1, 1, 1, nullptr, nullptr, 0, 0), -1);
  // The ampersand right after the equals sign shows that the field is present and empty, not left
  // out.
  EXPECT_NE(queries("/AddUserLog").at(0).find("&RegEmail=&"), std::string::npos);
}

TEST_F(WebLogTest, AddUserLogRefusesWithoutOperationSoftwareOrIdentity) {
  EXPECT_EQ(webLog.AddUserLog(5, 1, "", 42, 1033, 127, "", "", 0, 0), -1) << "no identity yet";
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(webLog.GetUserIdentity(&installationId, &userId), 0);
  EXPECT_EQ(webLog.AddUserLog(0, 1, "", 42, 1033, 127, "", "", 0, 0), -1);
  EXPECT_EQ(webLog.AddUserLog(5, 1, "", 0, 1033, 127, "", "", 0, 0), -1);
  // Covers all three refused calls: neither the missing identity nor a zero operation or software
  // id lets a request out.
  EXPECT_TRUE(standIn.requests("/AddUserLog").empty());
}

// Stands at namespace scope so that a lambda without captures can read it. It has 32 bits because
// the test depends on its wrapping.
std::atomic<std::uint32_t> fakeTickCount{0};

TEST_F(WebLogTest, UseTimeIsSentAfterOperation10202) {
  // The start lies 256 ms before the wrap. Adding 1999 brings the counter to 1743, and the
  // unsigned difference 1743 - 0xFFFFFF00 is 1999 again, which is sent as 1 whole second.
  fakeTickCount = 0xFFFFFF00u;  // the use time survives the tick count's wrap
  WebLog timed{endpoints(), [] { return fakeTickCount.load(); }};
  const char* installationId = nullptr;
  const char* userId = nullptr;
  ASSERT_EQ(timed.GetUserIdentity(&installationId, &userId), 0);
  fakeTickCount += 1999;
  ASSERT_EQ(timed.AddUserLog(10201, 1, "", 42, 1033, 127, "", "", 0, 0), 0);
  ASSERT_EQ(timed.AddUserLog(10202, 1, "", 42, 1033, 127, "", "", 0, 0), 0);
  // Measured anew, the time would now be 6999 ms and be sent as 6. The third record must still say
  // 1, the value fixed at operation 10202.
  fakeTickCount += 5000;
  ASSERT_EQ(timed.AddUserLog(10203, 1, "", 42, 1033, 127, "", "", 0, 0), 0);
  const auto sent = queries("/AddUserLog");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find("&UseTime=&"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("&UseTime=1&"), std::string::npos) << sent[1];
  EXPECT_NE(sent[2].find("&UseTime=1&"), std::string::npos) << "kept: " << sent[2];
}

TEST_F(WebLogTest, QueryToolsAndDownloader) {
  const char* reply = nullptr;
  // The zero is the language id here and the site id in the next call.
  EXPECT_EQ(webLog.QueryTools(&reply, 42, 0), -1);
  EXPECT_EQ(webLog.QueryDownloader(&reply, 188, 1033, 0), -1);
  EXPECT_TRUE(standIn.requests().empty()) << "a zero id sends nothing";

  ASSERT_EQ(webLog.QueryTools(&reply, 42, 1033), 0);
  EXPECT_NE(std::string(reply).find("<Tools>"), std::string::npos);
  EXPECT_EQ(queries("/QueryTools"),
            std::vector<std::string>{"LanguageId=00001033&SoftWareID=00000042"});

  // Two failures leave the third and last attempt to succeed, and each attempt must repeat the
  // same query.
  standIn.setBehaviour("/QueryDownloader", "fail", 0, 2);
  ASSERT_EQ(webLog.QueryDownloader(&reply, 188, 1033, 127), 0);
  EXPECT_NE(std::string(reply).find("<Software_name>Lumarest Studio</Software_name>"),
            std::string::npos);
  EXPECT_EQ(queries("/QueryDownloader"),
            std::vector<std::string>(3, "LanguageId=00001033&SoftWareID=00000188&SiteID=00000127"));

  standIn.setBehaviour("/QueryTools", "fail");
  // The pointer still refers to the earlier reply; it is cleared so that the null check below says
  // something about the failed call.
  reply = nullptr;
  EXPECT_EQ(webLog.QueryTools(&reply, 42, 1033), -1);
  EXPECT_EQ(reply, nullptr);
  // One request from the successful call above and three from the failed one.
  EXPECT_EQ(standIn.requests("/QueryTools").size(), 4u);
}

// No identity was fetched, so USER_ID goes out empty. Unlike AddUserLog, ReportLog sends its
// request all the same and refuses only the zero software id.
TEST_F(WebLogTest, ReportLogEncodesItsTexts) {
  EXPECT_EQ(webLog.ReportLog(0, "a@b.c", "x", "u"), -1);
  EXPECT_TRUE(standIn.requests("/ReportLog").empty());
  EXPECT_EQ(webLog.ReportLog(42, "a@b.c", "two&words here", "up 1"), 0);
  EXPECT_EQ(queries("/ReportLog"),
            std::vector<std::string>{"USER_ID=&SoftWareID=00000042&Email=a%40b.c&OutIP=127.0.0.1"
                                     "&Content=two%26words+here&UploadID=up+1"});
}

TEST(ErrorLog, WritesBesideTheExecutableOnlyWhenLogsExistsNeverThroughALink) {
  const std::string folder = platform::ToAnsi(platform::GetExecutableFolder()) + "/Logs";
  // The folder lies beside the test program and outlives a run, so leftovers are removed before
  // its absence can mean anything.
  std::filesystem::remove_all(folder);
  weblog::LogError("dropped %d\n", 1);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder is never created";

  // A link planted under the log's name is not followed.
  std::filesystem::create_directory(folder);
  const test_support::TempDir elsewhere;
  test_support::WriteFile(elsewhere.file("victim"), "untouched");
  std::filesystem::create_symlink(elsewhere.file("victim"), folder + "/.log");
  weblog::LogError("dropped %d\n", 2);
  EXPECT_EQ(test_support::ReadFile(elsewhere.file("victim")), "untouched");
  // The link has to go, or the next line would be dropped as well and there would be no log to
  // read.
  std::filesystem::remove(folder + "/.log");

  weblog::LogError("kept %s\n", "line");
  const std::string content = test_support::ReadFile(folder + "/.log");
  // The content is already in memory, so the folder is removed before the checks; a failing one
  // then leaves nothing behind for other tests.
  std::filesystem::remove_all(folder);
  // "[year/month/day-hour:minute:second] ", numbers without leading zeros.
  const auto stampEnd = content.find("] ");
  ASSERT_NE(stampEnd, std::string::npos) << content;
  // Compares everything from the first stamp's end to the end of the file, so neither dropped line
  // may have been kept and written later.
  EXPECT_EQ(content.substr(stampEnd), "] kept line\n");
  EXPECT_EQ(content[0], '[');
  std::string separators;
  // The time itself varies, so only its shape is checked: without its digits, 1/2/3-4:5:6 leaves
  // //-::.
  for (const char c : content.substr(1, stampEnd - 1))
    if (c < '0' || c > '9') separators += c;
  EXPECT_EQ(separators, "//-::") << content;
}

}  // namespace
