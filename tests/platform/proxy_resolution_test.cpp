// Finding the proxy of an address without a network: proxy addresses and the answers of a
// look-up run as another user (untrusted), the environment's rules, the explicit setting, and
// what crosses the elevation.
#include "platform/proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_environment.h"
#include "test_support.h"

namespace {

using platform::ProxySource;

TEST(ProxyAddress, OnlyAProxyAddressPassesInItsCanonicalForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"proxy.example:8080", "http://proxy.example:8080"},
      {"HTTPS://proxy.example", "https://proxy.example"},
      {"http://alice:s%40cret@proxy.example:3128/", "http://alice:s%40cret@proxy.example:3128"},
      {"socks://10.0.0.1:1080", "socks5://10.0.0.1:1080"},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
      {"socks4a://gate.example:1080", "socks4a://gate.example:1080"},
      // Not proxies, or with more than a proxy address: refused.
      {"direct://", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://proxy.example:21", std::nullopt},
      {"http://proxy.example:0", std::nullopt},
      {"http://proxy.example:99999", std::nullopt},
      {"http://proxy.example:3128/path", std::nullopt},
      {"http://proxy.example:3128/?query", std::nullopt},
      {"http://proxy.example:3128#fragment", std::nullopt},
      {"http://proxy example:3128", std::nullopt},
      {"http://proxy.example:3128\n--proxy-lookup", std::nullopt},
      {"http://", std::nullopt},
      {"", std::nullopt},
      {"http://" + std::string(3000, 'a') + ":1", std::nullopt},
  };
  for (const auto& [text, canonical] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(platform::ParseProxyAddress(text), canonical);
  }
}

// A look-up answers a list, most preferred first; the first entry libcurl can use counts.
TEST(ProxyAddress, TheFirstUsableEntryOfAnAnswerCounts) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"direct://"}, ""},
      {{"http://proxy.example:3128", "direct://"}, "http://proxy.example:3128"},
      {{"use-proxy:", "socks://gate.example:1080"}, "socks5://gate.example:1080"},
      {{"direct://", "http://proxy.example:3128"}, ""},
      {{"file:///x", "http://a b", "https://proxy.example:443"}, "https://proxy.example:443"},
      {{}, ""},
      {{"no proxy at all"}, ""},
  };
  for (const auto& [answer, proxy] : cases) EXPECT_EQ(platform::FirstUsableProxy(answer), proxy);
  // Only the first entries of a long answer are looked at.
  std::vector<std::string> flood(1000, "rubbish");
  flood.push_back("http://late.example:1");
  EXPECT_EQ(platform::FirstUsableProxy(flood), "");
}

TEST(ProxyAddress, CredentialsAreHiddenForLogs) {
  for (const auto& [address, shown] : std::vector<std::pair<std::string, std::string>>{
           {"http://alice:s3cret@proxy.example:3128", "http://***@proxy.example:3128"},
           {"bob:hunter2@plain.example:8080", "***@plain.example:8080"},
           {"http://proxy.example:3128", "http://proxy.example:3128"},
           {"", ""}})
    EXPECT_EQ(platform::HideCredentials(address), shown);
}

class ProxyEnvironmentRules : public ::testing::Test {
 protected:
  test_support::ScopedUnsetEnvironment unset_{{"http_proxy", "HTTP_PROXY", "https_proxy",
                                               "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                               "NO_PROXY", "XDG_CURRENT_DESKTOP"}};
  void TearDown() override { platform::SetExplicitProxy(std::nullopt); }
};

// The variables as curl reads them, once any of them names a proxy. Where none does, the
// desktop's settings decide (here, without a desktop, none).
TEST_F(ProxyEnvironmentRules, TheVariablesDecideAsCurlReadsThem) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    const char* url;
    const char* proxy;
    ProxySource source;
  };
  const Case cases[] = {
      {{{"http_proxy", "http://p:1"}},
       "http://host.example/f",
       "http://p:1",
       ProxySource::Environment},
      {{{"http_proxy", "p:1"}}, "http://host.example/f", "http://p:1", ProxySource::Environment},
      // A web server's CGI environment sets HTTP_PROXY from a request header: never read.
      {{{"HTTP_PROXY", "http://p:1"}}, "http://host.example/f", "", ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}}, "https://host.example/f", "", ProxySource::Environment},
      {{{"no_proxy", "example.com"}}, "http://host.example/f", "", ProxySource::Direct},
      {{{"HTTPS_PROXY", "http://s:2"}},
       "https://host.example/f",
       "http://s:2",
       ProxySource::Environment},
      {{{"https_proxy", "http://s:2"}, {"HTTPS_PROXY", "http://S:3"}},
       "https://host.example/f",
       "http://s:2",
       ProxySource::Environment},
      {{{"ALL_PROXY", "socks5://a:3"}},
       "https://host.example/f",
       "socks5://a:3",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"all_proxy", "socks5://a:3"}},
       "http://host.example/f",
       "http://p:1",
       ProxySource::Environment},
      // The bypass list: names match themselves and what is below them, addresses and ranges
      // compare as addresses.
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
       "http://a.b.example.com/f",
       "",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", ".example.com"}},
       "http://example.com/f",
       "",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
       "http://badexample.com/f",
       "http://p:1",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8, intranet"}},
       "http://10.200.3.4:8080/f",
       "",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://11.0.0.1/f",
       "http://p:1",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "::1"}},
       "http://[::1]:8080/f",
       "",
       ProxySource::Environment},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}},
       "http://anything/f",
       "",
       ProxySource::Environment},
      // A variable that is no proxy address is not used.
      {{{"http_proxy", "file:///etc/passwd"}},
       "http://host.example/f",
       "",
       ProxySource::Environment},
  };
  for (const Case& c : cases) {
    std::string trace = c.url;
    for (const auto& [name, value] : c.variables) {
      setenv(name, value, 1);
      trace += std::string(" ") + name + "=" + value;
    }
    SCOPED_TRACE(trace);
    const platform::ProxyChoice choice = platform::ResolveProxy(c.url);
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.source, c.source);
    for (const auto& [name, value] : c.variables) unsetenv(name);
  }
}

TEST_F(ProxyEnvironmentRules, AnExplicitSettingComesFirst) {
  setenv("http_proxy", "http://env.example:1", 1);
  platform::SetExplicitProxy("http://cli.example:2");
  EXPECT_EQ(platform::ResolveProxy("http://host.example/").proxy, "http://cli.example:2");
  EXPECT_EQ(platform::ResolveProxy("http://host.example/").source, ProxySource::Explicit);
  platform::SetExplicitProxy("");
  EXPECT_EQ(platform::ResolveProxy("http://host.example/").proxy, "");
  EXPECT_EQ(platform::ResolveProxy("http://host.example/").source, ProxySource::Explicit);
  platform::SetExplicitProxy(std::nullopt);
  EXPECT_EQ(platform::ResolveProxy("http://host.example/").proxy, "http://env.example:1");
}

TEST(ForwardedEnvironment, OnlyWellFormedProxyEntriesCross) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http_proxy=http://alice:s3cret@proxy.example:3128", true},
      {"HTTPS_PROXY=proxy.example:3128", true},
      {"all_proxy=socks5://gate.example:1080", true},
      {"no_proxy=localhost,127.0.0.0/8,.example.com, [::1]", true},
      {"NO_PROXY=*", true},
      {"XDG_CURRENT_DESKTOP=ubuntu:GNOME", true},
      // Names outside the list, and values that are not what the name holds.
      {"LD_PRELOAD=/tmp/evil.so", false},
      {"HTTP_PROXY=http://proxy.example:3128", false},
      {"LUMAREST_SYSTEM_ROOT=/tmp/x", false},
      {"http_proxy=file:///etc/shadow", false},
      {"http_proxy=http://proxy.example:3128/$(reboot)", false},
      {"no_proxy=localhost;reboot", false},
      {"no_proxy=" + std::string(5000, 'a'), false},
      {"XDG_CURRENT_DESKTOP=GNOME; rm -rf /", false},
      {"XDG_CURRENT_DESKTOP=", false},
      {"http_proxy", false},
  };
  for (const auto& [entry, forwardable] : cases)
    EXPECT_EQ(platform::IsForwardableEntry(entry), forwardable) << entry;
}

TEST(ForwardedEnvironment, CrossesThroughAPipeAndReplacesWhatTheElevatedRunHad) {
  ScopedEnvironment environment({{"http_proxy", "http://alice:s3cret@proxy.example:3128"},
                                 {"no_proxy", "localhost"},
                                 {"https_proxy", "file:///not/a/proxy"},
                                 {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},
                                 {"ALL_PROXY", std::nullopt},
                                 {"NO_PROXY", std::nullopt},
                                 {"XDG_CURRENT_DESKTOP", "KDE"}});
  const std::vector<std::string> forwarded = platform::ForwardedEnvironment();
  EXPECT_EQ(forwarded,
            (std::vector<std::string>{"http_proxy=http://alice:s3cret@proxy.example:3128",
                                      "no_proxy=localhost", "XDG_CURRENT_DESKTOP=KDE"}));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string encoded = platform::EncodeForwardedEnvironment(forwarded);
  ASSERT_EQ(write(ends[1], encoded.data(), encoded.size()), static_cast<ssize_t>(encoded.size()));
  close(ends[1]);
  const std::string received = platform::ReadForwardedEnvironment(ends[0]);
  close(ends[0]);
  EXPECT_EQ(platform::DecodeForwardedEnvironment(received), forwarded);

  // The elevated side: what it had under those names goes, hostile entries do not come in.
  setenv("https_proxy", "http://roots.example:1", 1);
  std::vector<std::string> entries = forwarded;
  entries.push_back("LD_PRELOAD=/tmp/evil.so");
  entries.push_back("all_proxy=http://x.example:1/path");
  EXPECT_EQ(platform::AdoptForwardedEnvironment(entries),
            (std::vector<std::string>{"http_proxy", "no_proxy", "XDG_CURRENT_DESKTOP"}));
  EXPECT_EQ(getenv("https_proxy"), nullptr);
  EXPECT_EQ(getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(getenv("all_proxy"), nullptr);
  EXPECT_STREQ(getenv("http_proxy"), "http://alice:s3cret@proxy.example:3128");
}

// A writer that never ends its text cannot hold the elevated run: the read gives up.
TEST(ForwardedEnvironment, AReaderThatNeverSeesTheEndGivesUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "http_proxy=http://p:1", 21), 21);
  EXPECT_EQ(platform::ReadForwardedEnvironment(ends[0]), "http_proxy=http://p:1");
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
