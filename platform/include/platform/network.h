// Network state and the user's proxy settings.
#pragma once

#include <string>

namespace platform {

// True when an interface other than loopback is up and running and has an address: the
// counterpart of a LAN connection being present. A namespace with only loopback has no network.
bool IsNetworkAlive();

// The proxy settings of the environment, in the shape of the system proxy configuration of a
// desktop user. Empty members are not set.
struct ProxyConfig {
  std::string autoConfigUrl;  // auto_proxy: address of a proxy auto-configuration (PAC) file
  std::string proxyServer;    // "http=ADDRESS;https=ADDRESS" from http_proxy and https_proxy
  std::string proxyBypass;    // no_proxy
};
// Names are read as curl reads them: lower case first, then upper case (but never HTTP_PROXY,
// which a web server's CGI environment can set from a request header).
ProxyConfig GetProxyConfigForCurrentUser();

}  // namespace platform
