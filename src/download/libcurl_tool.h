// The engine's only way onto the network: one libcurl easy handle and the transfers made with it.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/range_receiver.h"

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

  // While a warm-up request holds the share (ConnectionWarmUp), a transfer on it waits for that
  // request's connection, until the warm-up's deadline; then it cuts the request and opens its
  // own.
  void awaitWarmUp();

 private:
  friend class ConnectionWarmUp;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;

  std::mutex warmUpMutex_;
  std::condition_variable warmUpChanged_;
  CURLM* warmUp_ = nullptr;  // the multi handle of the warm-up holding the share, if one does
  bool cutWarmUp_ = false;
  std::chrono::steady_clock::time_point warmUpDeadline_ =
      std::chrono::steady_clock::time_point::max();  // none
};

// Shares that outlive one download, one per worker slot: a download that follows another (the
// speed test's, or its own size probe) finds their connections open and their TLS sessions kept.
// A slot is used by one download at a time.
class ConnectionPool {
 public:
  // Slots held by one download until the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, std::vector<std::size_t> slots);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // The share of the index-th slot of the lease, null past its end.
    CurlShare* share(std::size_t index) const;

   private:
    std::shared_ptr<ConnectionPool> pool_;
    std::vector<std::size_t> slots_;
  };

  // Leases count slots, the lowest free ones first (those used before).
  static std::unique_ptr<Lease> lease(const std::shared_ptr<ConnectionPool>& pool,
                                      std::size_t count);
  // The pool the installer's speed tests and its download share.
  static std::shared_ptr<ConnectionPool> process();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<CurlShare>> shares_;
  std::vector<bool> leased_;
};

// Header requests for an address on several shares at once, each leaving its share a connection
// (and TLS session) to the address, so that the transfers that follow on those shares start
// without a handshake. They run on a thread of their own from construction, log nothing and
// report nothing: a failed one only leaves its share as it was. Each holds its share until it
// ends (CurlShare::awaitWarmUp). An address reached through a proxy is left alone.
class ConnectionWarmUp {
 public:
  explicit ConnectionWarmUp(std::vector<std::pair<CurlShare*, std::string>> targets);
  // Stops the requests still running and frees their shares.
  ~ConnectionWarmUp();
  ConnectionWarmUp(const ConnectionWarmUp&) = delete;
  ConnectionWarmUp& operator=(const ConnectionWarmUp&) = delete;

  // A transfer that needs a share whose request still runs `grace` from now cuts it.
  void cutAfter(std::chrono::milliseconds grace);

 private:
  struct Target {
    CurlShare* share;
    std::string url;
    CURL* request = nullptr;
  };

  void run();
  // Frees the target's share: from then on its transfers go ahead.
  void release(Target& target);

  std::vector<Target> targets_;
  CURLM* multi_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: starts once everything above exists
};

class CLibcurlTool {
 public:
  // share may be null: the handle then keeps its caches to itself.
  explicit CLibcurlTool(CurlShare* share = nullptr);
  ~CLibcurlTool();
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // Fetches bytes from..to (both included) of url for the receiver. A partial answer must start
  // exactly at from, end inside the request and name the receiver's file size (or "*"); a
  // whole-file answer (200) is the receiver's to take. Any other answer fails with
  // CURLE_HTTP_RETURNED_ERROR and delivers nothing. The receiver's poll ends the transfer early:
  // on purpose (CURLE_OK) or at its time limit (CURLE_OPERATION_TIMEDOUT).
  CURLcode httpDownloadContent(const std::string& url, std::int64_t from, std::int64_t to,
                               RangeReceiver* worker);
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

  // Logs the text for a failed transfer's result code. Returns 1.
  static int figureError(int code);

  static constexpr std::size_t kHeaderLimit = 2000;
  // The only schemes any transfer may use, also after a redirect.
  static constexpr const char* kAllowedProtocols = "http,https";

 private:
  CURLcode fetchText(const std::string& url, bool headerOnly, std::size_t limit, std::string& text);
  void resetHandle();

  CURL* curl_;
  CurlShare* share_;
};
