// Transfers through a real proxy (squid on loopback, asking for credentials) to nginx: every kind
// of transfer takes it, Basic and Digest credentials are used, a refusal ends the download, the
// environment's bypass list, a PAC file named by the desktop's settings, and an elevated run that
// takes the invoking user's desktop settings.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_impl.h"
#include "download/libcurl_tool.h"
#include "download_test_support.h"
#include "http_post_client.h"
#include "nginx_server.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/text.h"
#include "squid_proxy.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::NginxServer;
using test_support::SquidProxy;

constexpr const char* kRefusalLine = " [Error]: proxy requires authentication: ";

std::vector<std::string> ProxyVariables() {
  return {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",        "all_proxy",
          "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "XDG_CURRENT_DESKTOP"};
}

// Requests of the log for the address (a CONNECT names host:port).
std::vector<SquidProxy::Request> RequestsFor(const std::vector<SquidProxy::Request>& log,
                                             const std::string& url) {
  std::vector<SquidProxy::Request> found;
  for (const auto& request : log)
    if (request.url == url) found.push_back(request);
  return found;
}
// Requests logged so far for the address.
std::vector<SquidProxy::Request> RequestsFor(const SquidProxy& squid, const std::string& url) {
  return RequestsFor(squid.accessLog(), url);
}

// squid logs a request once its answer has gone out, a moment after the client has it (a tunnel
// once it closes: the fixture closes one idle for 2 s).
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether the proxy carried a request for the address with the test user's credentials.
bool CarriedForTheUser(const SquidProxy& squid, const std::string& url) {
  return Eventually([&] {
    const auto requests = RequestsFor(squid, url);
    return std::any_of(requests.begin(), requests.end(), [](const SquidProxy::Request& request) {
      return request.user == SquidProxy::kUser && request.status != 407;
    });
  });
}

int Download(const std::string& url, const std::string& path) {
  return CDownLoadImpl().SuperDownloadFile(platform::ToWide(url), platform::FromNativePath(path));
}

// The GNOME proxy settings in the user database dconf reads from home (.config/dconf/user),
// made from keyfile lines of the group [system/proxy] and its subgroups.
void WriteDesktopProxySettings(const std::string& home, const std::string& keyfile) {
  test_support::TempDir source;
  test_support::WriteFile(source.file("proxy"), keyfile);
  fs::create_directories(home + "/.config/dconf");
  const std::string database = home + "/.config/dconf/user";
  ChildProcess compile({"dconf", "compile", database, source.path()});
  ASSERT_EQ(compile.wait(30000), 0) << "dconf compile failed";
}

class ProxyTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetExplicitProxy(std::nullopt); }
  test_support::ScopedUnsetEnvironment unset_{ProxyVariables()};
  download_test::RecordingUsageSink sink_;
  NginxServer nginx_;
};

// The proxy comes from the explicit setting, which only the program knows: a transfer that did not
// take it would follow the environment's dead proxy, which libcurl reads by itself.
TEST_F(ProxyTest, EveryKindOfTransferTakesTheProxyWithItsCredentials) {
  SquidProxy squid;
  // Root's cookie jar of the analytics client lives under the redirected system.
  test_support::RedirectedSystem system;
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  platform::SetExplicitProxy(squid.address());
  setenv("SSL_CERT_FILE", nginx_.caCertificate().c_str(), 1);
  const std::string content = nginx_.addRandomFile("setup.exe", (3 << 20) + 5);
  nginx_.addRandomFile("page.html", 100);
  test_support::TempDir dir;
  const std::string https = nginx_.httpsUrl("/setup.exe");
  struct Case {
    const char* name;
    std::function<bool()> transfer;
    std::string logged;  // what the proxy's log names
  };
  const Case cases[] = {
      {"configuration and usage service",
       [&] {
         std::string reply;
         return platform::HttpGet(nginx_.httpUrl("/page.html?service"), reply) == 0;
       },
       nginx_.httpUrl("/page.html?service")},
      {"download page",
       [&] {
         CLibcurlTool tool;
         std::string page;
         return tool.getHttpContent(nginx_.httpUrl("/page.html?page"), 1000, page) == CURLE_OK;
       },
       nginx_.httpUrl("/page.html?page")},
      {"failure report",
       [&] {
         std::string response;
         return platform::HttpPost(nginx_.httpUrl("/api/exception/send"), "pid=1", response) ==
                CURLE_OK;
       },
       nginx_.httpUrl("/api/exception/send")},
      {"analytics",
       [&] {
         weblog::HttpPostClient client;
         return client.Post(nginx_.httpUrl("/collect"), "", "v=1") == CURLE_OK;
       },
       nginx_.httpUrl("/collect")},
      {"download over HTTP",
       [&] {
         return Download(nginx_.httpUrl("/setup.exe"), dir.file("plain.exe")) == 1 &&
                test_support::ReadFile(dir.file("plain.exe")) == content;
       },
       nginx_.httpUrl("/setup.exe")},
      {"download over HTTPS",
       [&] {
         return Download(https, dir.file("secure.exe")) == 1 &&
                test_support::ReadFile(dir.file("secure.exe")) == content;
       },
       https.substr(8, https.find('/', 8) - 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.transfer());
    EXPECT_TRUE(CarriedForTheUser(squid, c.logged));
  }
  // A segmented download goes through it range by range.
  EXPECT_GE(RequestsFor(squid, nginx_.httpUrl("/setup.exe")).size(), 3u);
}

TEST_F(ProxyTest, BasicAndDigestCredentialsAreUsedAndARefusalEndsTheDownload) {
  const std::string content = nginx_.addRandomFile("setup.exe", 2 << 20);
  const std::string url = nginx_.httpUrl("/setup.exe");
  for (const auto authentication :
       {SquidProxy::Authentication::kBasic, SquidProxy::Authentication::kDigest}) {
    SquidProxy squid(authentication);
    struct Case {
      const char* name;
      std::string proxy;
      bool downloads;
    };
    for (const Case& c : {Case{"right credentials", squid.address(), true},
                          Case{"wrong password", squid.address(SquidProxy::kUser, "wr0ng"), false},
                          Case{"no credentials", squid.address(""), false}}) {
      SCOPED_TRACE(std::string(c.name) +
                   (authentication == SquidProxy::Authentication::kBasic ? ", Basic" : ", Digest"));
      setenv("http_proxy", c.proxy.c_str(), 1);
      const std::size_t before = RequestsFor(squid.settledAccessLog(), url).size();
      test_support::TempDir dir;
      download_test::LogRecorder log;
      EXPECT_EQ(Download(url, dir.file("setup.exe")), c.downloads ? 1 : -1);
      EXPECT_EQ(log.countStartingWith(kRefusalLine) > 0, !c.downloads);
      if (c.downloads) {
        EXPECT_EQ(test_support::ReadFile(dir.file("setup.exe")), content);
      } else {
        // Asked once: a challenge, perhaps an answer with the credentials; no loop of attempts.
        const std::size_t asked = RequestsFor(squid.settledAccessLog(), url).size() - before;
        EXPECT_GE(asked, 1u);
        EXPECT_LE(asked, 2u);
      }
      for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(SquidProxy::kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("wr0ng"), std::string::npos) << line;
      }
    }
  }
}

TEST_F(ProxyTest, TheBypassListSendsItsAddressesDirect) {
  SquidProxy squid;
  nginx_.addRandomFile("page.html", 100);
  setenv("http_proxy", squid.address().c_str(), 1);
  int serial = 0;
  std::vector<std::string> directUrls;
  for (const auto& [bypass, direct] :
       std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                 {"example.com, 127.0.0.0/8", true},
                                                 {"*", true},
                                                 {"localhost,.example.com", false},
                                                 {"127.0.0.2", false}}) {
    SCOPED_TRACE(bypass);
    setenv("no_proxy", bypass.c_str(), 1);
    const std::string url = nginx_.httpUrl("/page.html?" + std::to_string(++serial));
    std::string reply;
    EXPECT_EQ(platform::HttpGet(url, reply), 0);
    if (direct)
      directUrls.push_back(url);
    else
      EXPECT_TRUE(Eventually([&] { return !RequestsFor(squid, url).empty(); }));
  }
  // Once a later request through the proxy is in its log, an earlier one would be too.
  unsetenv("no_proxy");
  std::string reply;
  EXPECT_EQ(platform::HttpGet(nginx_.httpUrl("/page.html?last"), reply), 0);
  EXPECT_TRUE(
      Eventually([&] { return !RequestsFor(squid, nginx_.httpUrl("/page.html?last")).empty(); }));
  for (const std::string& url : directUrls) EXPECT_TRUE(RequestsFor(squid, url).empty()) << url;
}

// GNOME's settings name a PAC file on nginx; lumarest-fetch, as a user of that desktop runs it,
// sends what the file routes through the proxy and the rest direct.
TEST_F(ProxyTest, APacFileOfTheDesktopSettingsRoutesChosenAddressesThroughTheProxy) {
  SquidProxy squid(SquidProxy::Authentication::kNone);
  fs::create_directories(nginx_.root() + "/routed");
  fs::create_directories(nginx_.root() + "/direct");
  nginx_.addRandomFile("routed/a.bin", (2 << 20) + 3);
  nginx_.addRandomFile("direct/b.bin", (2 << 20) + 3);
  test_support::WriteFile(nginx_.root() + "/proxy.pac",
                          "function FindProxyForURL(url, host) {\n"
                          "  if (shExpMatch(url, \"*/routed/*\"))\n"
                          "    return \"PROXY 127.0.0.1:" +
                              std::to_string(squid.port()) +
                              "; DIRECT\";\n"
                              "  return \"DIRECT\";\n"
                              "}\n");
  test_support::TempDir home;
  WriteDesktopProxySettings(home.path(), "[system/proxy]\nmode='auto'\nautoconfig-url='" +
                                             nginx_.httpUrl("/proxy.pac") +
                                             "'\nignore-hosts=@as []\n");
  // The desktop session: GNOME, its settings in the home, its bus (which starts GIO's PAC
  // runner when asked).
  ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
  const std::string busAddress = bus.readLine();
  ASSERT_FALSE(busAddress.empty());
  const std::vector<std::string> desktop = {
      "XDG_CURRENT_DESKTOP=GNOME", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file(".config"),
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "GSETTINGS_BACKEND=dconf"};
  test_support::TempDir out;
  for (const std::string file : {"routed/a.bin", "direct/b.bin"}) {
    ChildProcess fetch({LUMAREST_FETCH, nginx_.httpUrl("/" + file), out.file("file"), "--quiet"},
                       desktop);
    EXPECT_EQ(fetch.wait(58000), 0) << file;
    EXPECT_EQ(test_support::Md5Sum(out.file("file")),
              test_support::Md5Sum(nginx_.root() + "/" + file));
    fs::remove(out.file("file"));
  }
  EXPECT_TRUE(
      Eventually([&] { return !RequestsFor(squid, nginx_.httpUrl("/routed/a.bin")).empty(); }));
  EXPECT_TRUE(RequestsFor(squid.settledAccessLog(), nginx_.httpUrl("/direct/b.bin")).empty());
  for (const auto& request : nginx_.accessLog())
    if (request.uri == "/direct/b.bin") return;
  ADD_FAILURE() << "the direct file never reached nginx";
}

// This program's look-up processes (started with the look-up switch), found in /proc.
std::vector<int> LookupProcesses() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = test_support::ReadFile(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 || parent != getpid())
      continue;
    std::string arguments = test_support::ReadFile(entry.path().string() + "/cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    if (arguments.find(platform::kProxyLookupSwitch) != std::string::npos)
      found.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return found;
}

// Root acting for a user (PKEXEC_UID) downloads through the proxy the user's desktop settings
// name, with the credentials stored there: the user's settings are read by this program run as
// the user, not by root, whose own settings (here: none) do not count; that process is started
// once and answers every address.
TEST_F(ProxyTest, AnElevatedRunTakesTheInvokingUsersDesktopSettings) {
  constexpr uid_t kUser = 65534;
  const passwd* account = getpwuid(kUser);
  if (geteuid() != 0 || !account) TEST_NOT_PERMITTED_HERE("acting for user 65534 needs root");
  const std::string userHome = account->pw_dir;
  SquidProxy squid;
  test_support::RedirectedSystem system;
  chmod(system.root().c_str(), 0755);
  const std::string home = system.root() + userHome;
  WriteDesktopProxySettings(
      home,
      "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
      "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
          std::to_string(squid.port()) + "\nuse-authentication=true\nauthentication-user='" +
          SquidProxy::kUser + "'\nauthentication-password='" + SquidProxy::kPassword + "'\n");
  for (const auto& entry : fs::recursive_directory_iterator(home))
    lchown(entry.path().c_str(), kUser, kUser);
  lchown(home.c_str(), kUser, kUser);
  const std::string content = nginx_.addRandomFile("setup.exe", (2 << 20) + 9);
  const std::string url = nginx_.httpUrl("/setup.exe");
  test_support::TempDir dir;

  setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  // What the unelevated installer forwarded: the user's desktop is GNOME.
  EXPECT_EQ(platform::AdoptForwardedEnvironment({"XDG_CURRENT_DESKTOP=GNOME"}),
            std::vector<std::string>{"XDG_CURRENT_DESKTOP"});
  const platform::ProxyChoice choice = platform::ResolveProxy(url);
  // One look-up process, kept, answers every address.
  const std::vector<int> lookups = LookupProcesses();
  EXPECT_EQ(lookups.size(), 1u);
  for (const std::string page : {"/a.html", "/b.html?c"}) {
    const platform::ProxyChoice other = platform::ResolveProxy(nginx_.httpUrl(page));
    EXPECT_EQ(other.proxy, squid.address()) << page << ": " << other.problem;
  }
  EXPECT_EQ(LookupProcesses(), lookups) << "not the same look-up process for every address";
  const int result = Download(url, dir.file("setup.exe"));
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(choice.source, platform::ProxySource::Desktop) << choice.problem;
  EXPECT_EQ(choice.proxy, squid.address());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(test_support::ReadFile(dir.file("setup.exe")), content);
  EXPECT_TRUE(CarriedForTheUser(squid, url));
}

}  // namespace

int main(int argc, char** argv) {
  // The elevated test runs this program as the invoking user to look the proxy up.
  if (const auto lookedUp = platform::RunProxyLookupIfAsked(argc, argv)) return *lookedUp;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
