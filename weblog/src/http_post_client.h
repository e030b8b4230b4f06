// The POST client of the analytics hits: one libcurl easy handle, one request at a time.
#pragma once

#include <atomic>
#include <string>

namespace weblog {

// The cookie jar: "cloud" in the current folder; for root, "cloud" in a folder of root's own
// (mode 0700, made when cookies are first saved) under MachineDataFolder, since the current
// folder may be anybody's.
std::string CookieJarPath();

class HttpPostClient {
 public:
  // Creates the handle with the cookies of CookieJarPath, every content encoding libcurl
  // supports, 15 s connect and 20 s whole-transfer time-outs and redirects followed. A request
  // ends at once when *cancel (optional) is set. Failures go to the error log and leave the
  // client not ready. The cookies are saved when the client is destroyed.
  explicit HttpPostClient(const std::atomic<bool>* cancel = nullptr);
  ~HttpPostClient();
  HttpPostClient(const HttpPostClient&) = delete;
  HttpPostClient& operator=(const HttpPostClient&) = delete;

  bool ready() const { return ready_; }
  // POSTs body (form encoded) with header as the one extra header line (empty: none). Returns
  // the libcurl result, 0 on success; status and reply then describe the answer. A reply longer
  // than kReplyLimit fails the request (CURLE_WRITE_ERROR).
  int Post(const std::string& url, const std::string& header, const std::string& body);
  int status() const { return status_; }
  const std::string& reply() const { return reply_; }

  static constexpr std::size_t kReplyLimit = 65536;

 private:
  static size_t AppendReply(char* data, size_t size, size_t count, void* client);
  void LoadCookies();
  void SaveCookies();

  void* handle_ = nullptr;  // CURL*
  std::string cookieJar_;
  std::string reply_;
  bool ready_ = false;
  int status_ = 0;
};

}  // namespace weblog
