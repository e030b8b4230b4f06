/*
 * Tells whether this machine has a usable network interface and which proxies its environment
 * names. Both answers are read afresh on each call and nothing is kept between calls.
 */
#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdlib>
#include <utility>

namespace platform {

bool IsNetworkAlive() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool alive = false;
  for (const ifaddrs* entry = interfaces; entry && !alive; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    // This tests interface state and sends nothing, so true does not prove that a host can be
    // reached. ifa_addr is null on an interface without an address.
    alive = !(flags & IFF_LOOPBACK) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
            entry->ifa_addr &&
            (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
  }
  freeifaddrs(interfaces);
  return alive;
}

namespace {

std::string Environment(const char* lowerName, const char* upperName) {
  for (const char* name : {lowerName, upperName}) {
    if (!name) continue;
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

ProxyConfig GetProxyConfigForCurrentUser() {
  ProxyConfig config;
  config.autoConfigUrl = Environment("auto_proxy", "AUTO_PROXY");
  // HTTP_PROXY is left out because CGI servers fill it from a request's Proxy header. Two settings
  // join as "http=a:1;https=b:2".
  for (const auto& [scheme, address] :
       {std::pair<const char*, std::string>{"http", Environment("http_proxy", nullptr)},
        std::pair<const char*, std::string>{"https", Environment("https_proxy", "HTTPS_PROXY")}}) {
    if (address.empty()) continue;
    if (!config.proxyServer.empty()) config.proxyServer += ';';
    config.proxyServer += std::string(scheme) + "=" + address;
  }
  config.proxyBypass = Environment("no_proxy", "NO_PROXY");
  return config;
}

}  // namespace platform
