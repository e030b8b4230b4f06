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
  // output file. Only a partial answer for exactly that start, or a whole-file answer when the
  // range starts at 0 and covers the file, is written; any other answer fails with
  // CURLE_HTTP_RETURNED_ERROR and writes nothing.
  CURLcode httpDownloadContent(const std::string& url, std::int64_t from, std::int64_t to,
                               CDownloadThread* worker);
  // Write callback of httpDownloadContent; context is the transfer's RangeTransfer.
  static std::size_t downloadFunc(char* data, std::size_t size, std::size_t count, void* context);

  // At most the first 2000 bytes of every response header block, redirects followed.
  CURLcode getHttpHeader(const std::string& url, std::string& text);
  // At most the first limit bytes of the response body.
  CURLcode getHttpContent(const std::string& url, std::size_t limit, std::string& text);
  // Form POST on a handle of its own; caFile, when not empty, is the CA bundle to trust.
  static CURLcode httpPost(const std::string& url, const std::string& fields, std::string& response,
                           const std::string& caFile = "");

  // Logs the text for a failed transfer's result code. Returns 1.
  static int figureError(int code);

  static constexpr std::size_t kHeaderLimit = 2000;
  // The output file's write lock is shared with other processes: one that never releases it
  // fails this transfer's write (the range is fetched again later) instead of hanging it.
  static constexpr int kWriteLockWaitMs = 5000;

 private:
  CURLcode fetchText(const std::string& url, bool headerOnly, std::size_t limit, std::string& text);
  void resetHandle();

  CURL* curl_;
  CurlShare* share_;
};
