// The POST client of the analytics hits: one libcurl easy handle, one request at a time.
#pragma once

#include <string>

namespace weblog {

class HttpPostClient {
 public:
  // Creates the handle with cookie file and jar "cloud" (in the current folder), every content
  // encoding libcurl supports, 15 s connect and 20 s whole-transfer time-outs and redirects
  // followed. Failures go to the error log and leave the client not ready.
  HttpPostClient();
  ~HttpPostClient();
  HttpPostClient(const HttpPostClient&) = delete;
  HttpPostClient& operator=(const HttpPostClient&) = delete;

  bool ready() const { return ready_; }
  // POSTs body (form encoded) with header as the one extra header line (empty: none). Returns
  // the libcurl result, 0 on success; status and reply then describe the answer.
  int Post(const std::string& url, const std::string& header, const std::string& body);
  int status() const { return status_; }
  const std::string& reply() const { return reply_; }

 private:
  static size_t AppendReply(char* data, size_t size, size_t count, void* client);

  void* handle_ = nullptr;  // CURL*
  std::string reply_;
  bool ready_ = false;
  int status_ = 0;
};

}  // namespace weblog
