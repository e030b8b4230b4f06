// Simple blocking HTTP GET over libcurl, with the behaviour the web-log object relies on:
// 6-second connect and receive time-outs, fixed request headers, status 200 required, the body
// appended to reply. Proxies come from the environment (http_proxy, https_proxy, no_proxy);
// TLS is verified, honouring SSL_CERT_FILE and SSL_CERT_DIR.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace platform {

// Bounds on one request, so a server that trickles or never stops sending cannot hold the
// caller forever or fill its memory.
struct HttpLimits {
  long totalSeconds = 30;                     // the whole request, redirects included
  std::size_t bodyBytes = 1 << 20;            // a longer body fails the request
  const std::atomic<bool>* cancel = nullptr;  // when set, the request ends at once
};

// 0 when the whole reply was read with status 200, -1 otherwise. On failure to set up the client
// prints "Internet Open Fail!\n\r"; on failure to open the address prints "can not open the URL!".
int HttpGet(const std::string& url, std::string& reply, const HttpLimits& limits = {});

// Applies the SSL_CERT_FILE / SSL_CERT_DIR settings (settings.h) to a curl easy handle (CURL*).
void ApplyCertificateEnvironment(void* curlEasyHandle);

}  // namespace platform
