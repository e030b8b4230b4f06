/*
 * Checks network detection and proxy settings against surroundings the tests control. Detection
 * runs in a forked child with its own network namespace, where interfaces are added step by step
 * and the child's exit status tells which check failed. The proxy tests stay in the test process:
 * their fixture clears the proxy variables first, then each test sets what it needs and reads the
 * configuration again.
 */
#include "platform/network.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Runs body in a child process inside a fresh network namespace (only a loopback device, down)
// and returns the child's exit status; -1 when namespaces are not permitted here.
int InFreshNetworkNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    // 100 is reserved for a refused namespace, so body must not return it. An exit status keeps
    // only 8 bits, so results have to lie between 0 and 255.
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// Results 1 to 4 name the detection check that failed, and 101 means that the ip tool could not
// build the scene.
TEST(Network, OnlyLoopbackIsNoNetworkAndAnAddressedInterfaceIsOne) {
  const int result = InFreshNetworkNamespace([] {
    if (platform::IsNetworkAlive()) return 1;
    if (Shell("ip link set lo up") != 0) return 101;
    if (platform::IsNetworkAlive()) return 2;  // loopback never counts
    if (Shell("ip link add lrtest0 type veth peer name lrtest1") != 0) return 101;
    // A veth end has a carrier only while its peer is up, so both ends are raised.
    if (Shell("ip link set lrtest0 up && ip link set lrtest1 up") != 0) return 101;
    // Up and running, but without an address yet: still no network.
    if (platform::IsNetworkAlive() && Shell("ip -o addr show dev lrtest0 | grep -q inet") != 0) {
      // The kernel may give the interface an IPv6 link-local address by itself. "inet" also
      // matches "inet6", so being alive counts as wrong only when no address is listed.
      return 3;
    }
    if (Shell("ip addr add 10.200.0.1/24 dev lrtest0") != 0) return 101;
    return platform::IsNetworkAlive() ? 0 : 4;
  });
  if (result < 0) TEST_NOT_PERMITTED_HERE("network namespaces are not permitted here (needs root)");
  if (result == 101) TEST_NOT_PERMITTED_HERE("the ip tool cannot set up a veth pair here");
  EXPECT_EQ(result, 0);
}

// Without this, proxy settings of the machine running the tests would show up in the results. A
// variable that a new test sets belongs in this list too.
class ProxyEnvironment : public ::testing::Test {
 protected:
  test_support::ScopedUnsetEnvironment environment_{{"auto_proxy", "AUTO_PROXY", "http_proxy",
                                                     "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                     "no_proxy", "NO_PROXY"}};
};

TEST_F(ProxyEnvironment, NothingSetGivesAnEmptyConfiguration) {
  const platform::ProxyConfig config = platform::GetProxyConfigForCurrentUser();
  EXPECT_EQ(config.autoConfigUrl, "");
  EXPECT_EQ(config.proxyServer, "");
  EXPECT_EQ(config.proxyBypass, "");
}

TEST_F(ProxyEnvironment, ReadsTheVariablesAsCurlDoes) {
  setenv("AUTO_PROXY", "http://wpad.example/proxy.pac", 1);
  setenv("http_proxy", "http://proxy.example:3128", 1);
  setenv("HTTPS_PROXY", "http://secure.example:3129", 1);
  setenv("no_proxy", "localhost,.internal", 1);
  // Both spellings are set to show that the lower-case one wins.
  setenv("NO_PROXY", "ignored", 1);
  platform::ProxyConfig config = platform::GetProxyConfigForCurrentUser();
  EXPECT_EQ(config.autoConfigUrl, "http://wpad.example/proxy.pac");
  EXPECT_EQ(config.proxyServer, "http=http://proxy.example:3128;https=http://secure.example:3129");
  EXPECT_EQ(config.proxyBypass, "localhost,.internal");

  // HTTP_PROXY in upper case can come from a request header in a CGI environment: never read.
  unsetenv("http_proxy");
  // With both removed, HTTP_PROXY is the only proxy variable left, so an empty result shows that
  // it is ignored.
  unsetenv("HTTPS_PROXY");
  setenv("HTTP_PROXY", "http://injected.example:80", 1);
  config = platform::GetProxyConfigForCurrentUser();
  EXPECT_EQ(config.proxyServer, "");
}

}  // namespace
