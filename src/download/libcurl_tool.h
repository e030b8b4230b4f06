// The engine's only way onto the network: one libcurl easy handle and the transfers made with it.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CDownloadThread;

// A libcurl share object holding a connection cache, a DNS cache and TLS sessions, so that
// successive easy handles reuse connections. libcurl does not support one connection cache used
// by concurrent threads, so each download worker keeps its own.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

class CLibcurlTool {
 public:
  // share may be null: the handle then keeps its caches to itself.
  explicit CLibcurlTool(CurlShare* share = nullptr);
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Fetches bytes from..to (both included) of url into the worker's task range of the shared
  // output file. Only a partial answer for exactly that start is written, or a whole-file answer:
  // with the worker's WholeFileStream it fills the plan from byte 0 (unless another stream runs),
  // without one only when the range starts at 0 and covers the file. Any other answer fails with
  // CURLE_HTTP_RETURNED_ERROR and writes nothing. A transfer ends after 10 seconds with
  // CURLE_OPERATION_TIMEDOUT, except the stream, which ends when the download stops.
  CURLcode httpDownloadContent(const std::string& url, std::int64_t from, std::int64_t to,
                               CDownloadThread* worker);
  // Write callback of httpDownloadContent; context is the transfer's RangeTransfer.
  static std::size_t downloadFunc(char* data, std::size_t size, std::size_t count, void* context);

  // At most the first 2000 bytes of every response header block, redirects followed.
  CURLcode getHttpHeader(const std::string& url, std::string& text);
  // Value of header name in response `request` of the last transfer's redirect chain (0 the
  // first, -1 the last), empty when absent; not bound by the header text's 2000 bytes.
  std::string responseHeader(const char* name, int request) const;
  // Status of the last response of the last transfer, 0 when none arrived.
  long lastStatus() const;
  // The last transfer's proxy answered 407: it wants credentials it was not given or refused.
  bool proxyRefusedAuthentication() const;
  // At most the first limit bytes of the response body.
  CURLcode getHttpContent(const std::string& url, std::size_t limit, std::string& text);
  // Form POST on a handle of its own; caFile, when not empty, is the CA bundle to trust. A
  // response longer than kPostResponseLimit ends the transfer with CURLE_WRITE_ERROR.
  static CURLcode httpPost(const std::string& url, const std::string& fields, std::string& response,
                           const std::string& caFile = "");

  // Logs the text for a failed transfer's result code. Returns 1.
  static int figureError(int code);

  static constexpr std::size_t kHeaderLimit = 2000;
  // The output file's write lock is shared with other processes: one that never releases it
  // fails this transfer's write (the range is fetched again later) instead of hanging it.
  static constexpr int kWriteLockWaitMs = 5000;
  static constexpr std::size_t kPostResponseLimit = 1 << 20;
  // The only schemes any transfer may use, also after a redirect.
  static constexpr const char* kAllowedProtocols = "http,https";

 private:
  CURLcode fetchText(const std::string& url, bool headerOnly, std::size_t limit, std::string& text);
  void resetHandle();

  CURL* curl_;
  CurlShare* share_;
};
