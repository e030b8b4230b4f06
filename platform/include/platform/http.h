// Simple blocking HTTP requests over libcurl. The GET has the behaviour the web-log object relies
// on: 6-second connect and receive time-outs, fixed request headers, status 200 required, the
// body appended to reply. The form POST is the failure report's. Like every transfer they take
// ApplyTransferSettings(): the proxy of the address (proxy.h) and the certificate store; only
// http and https are spoken, also after a redirect.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// Longest reply HttpPost keeps; a longer one fails the request.
inline constexpr std::size_t kHttpPostReplyLimit = 1 << 20;

// Form POST of fields (already url-encoded) with no request header of its own: 8-second connect
// and 10-second overall time-outs, the reply appended to reply whatever its status. caFile, when
// not empty, is the only CA bundle trusted. Returns the libcurl result code (0 when the whole
// reply arrived; CURLE_WRITE_ERROR when it was longer than kHttpPostReplyLimit).
int HttpPost(const std::string& url, const std::string& fields, std::string& reply,
             const std::string& caFile = "");

// Gives a libcurl easy handle (CURL*) what every transfer to url needs besides its own options:
// the certificate store (the SSL_CERT_FILE and SSL_CERT_DIR settings, for the server and for an
// HTTPS proxy), the proxy of the address (ResolveProxy; CURLOPT_PROXY "" for none, so libcurl
// reads no environment of its own; any authentication the proxy offers, with the credentials of
// its address) and the receive limit. Call it once the handle's address is set.
void ApplyTransferSettings(void* curlEasyHandle, const std::string& url);

// Each transfer's receive limit in bytes per second (CURLOPT_MAX_RECV_SPEED_LARGE); 0, the
// default, is none. lumarest-fetch shares its --limit-rate out among its connections with it.
void SetTransferReceiveLimit(std::int64_t bytesPerSecond);

// Whether the proxy answered the handle's last transfer with 407 (Proxy Authentication
// Required): it wants credentials that were not given or not accepted.
bool ProxyRefusedAuthentication(void* curlEasyHandle);

}  // namespace platform
