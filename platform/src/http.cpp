#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/proxy.h"
#include "platform/settings.h"

namespace platform {
namespace {

constexpr long kConnectTimeoutMs = 6000;
// WinINet's receive time-out ends a request when no data arrives for that long; curl's closest
// measure is "below one byte per second for six seconds", which also covers a server that
// accepts the connection and never answers.
constexpr long kReceiveTimeoutSeconds = 6;

const char* const kRequestHeaders[] = {
    "Accept: */*",
    "Accept-Language: zh-cn",
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)",
    "Cache-Control: no-cache",
    "Pragma: no-cache",
};

struct Body {
  std::string text;
  std::size_t limit;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* body = static_cast<Body*>(context);
  const std::size_t received = size * count;
  if (received > body->limit - body->text.size()) return 0;  // ends the transfer: too long
  body->text.append(data, received);
  return received;
}

// Only the web protocols, also after a redirect.
void RestrictProtocols(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

int CheckCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::atomic<std::int64_t> receiveLimit{0};

}  // namespace

void ApplyTransferSettings(void* curlEasyHandle, const std::string& url) {
  CURL* curl = static_cast<CURL*>(curlEasyHandle);
  if (!curl) return;
  if (const std::string file = EnvironmentSetting("SSL_CERT_FILE"); !file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, file.c_str());
  }
  if (const std::string dir = EnvironmentSetting("SSL_CERT_DIR"); !dir.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, dir.c_str());
  }
  // libcurl copies the texts: the choice need not outlive the call.
  const ProxyChoice choice = ResolveProxy(url);
  curl_easy_setopt(curl, CURLOPT_PROXY, choice.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  const std::int64_t limit = receiveLimit.load();
  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limit));
  // libcurl reads up to a hundred buffers before it looks at the rate again: with its default
  // buffer a transfer of a megabyte would pass unlimited. A buffer of a hundredth of the rate
  // keeps each burst within about a second's share.
  if (limit > 0)
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<std::int64_t>(limit / 100, 1024, 16384)));
}

void SetTransferReceiveLimit(std::int64_t bytesPerSecond) {
  receiveLimit.store(bytesPerSecond > 0 ? bytesPerSecond : 0);
}

bool ProxyRefusedAuthentication(void* curlEasyHandle) {
  CURL* curl = static_cast<CURL*>(curlEasyHandle);
  if (!curl) return false;
  long status = 0;
  long connectStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  return status == 407 || connectStatus == 407;
}

int HttpGet(const std::string& url, std::string& reply, const HttpLimits& limits) {
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const char* header : kRequestHeaders) {
    curl_slist* extended = curl ? curl_slist_append(headers, header) : nullptr;
    if (!extended) {
      curl_slist_free_all(headers);
      headers = nullptr;
      break;
    }
    headers = extended;
  }
  if (!curl || !headers) {
    if (curl) curl_easy_cleanup(curl);
    std::fputs("Internet Open Fail!\n\r", stdout);
    std::fflush(stdout);
    return -1;
  }

  Body body{{}, limits.bodyBytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kReceiveTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalSeconds);
  if (limits.cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, limits.cancel);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // WinINet follows redirects by itself; keep them to the web protocols.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  RestrictProtocols(curl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ApplyTransferSettings(curl, url);

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  if (status == 0) {
    // No answer at all: the address could not be opened.
    std::fputs("can not open the URL!", stdout);
    std::fflush(stdout);
    return -1;
  }
  if (status != 200) return -1;
  // What arrived before a failed read is kept, as block-wise reading would have kept it.
  reply += body.text;
  return result == CURLE_OK ? 0 : -1;
}

int HttpPost(const std::string& url, const std::string& fields, std::string& reply,
             const std::string& caFile) {
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  Body body{{}, kHttpPostReplyLimit};
  RestrictProtocols(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fields.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  ApplyTransferSettings(curl, url);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  reply += body.text;
  return result;
}

}  // namespace platform
