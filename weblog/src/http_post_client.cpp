#include "http_post_client.h"

#include <curl/curl.h>

#include "error_log.h"

namespace weblog {

namespace {

constexpr char kCookieFile[] = "cloud";
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 20;

}  // namespace

HttpPostClient::HttpPostClient() {
  CURL* curl = curl_easy_init();
  handle_ = curl;
  if (!curl) {
    LogError("Failed to create CURL connection\n");
    return;
  }
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, kCookieFile);
  curl_easy_setopt(curl, CURLOPT_COOKIEJAR, kCookieFile);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  CURLcode code = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  if (code != CURLE_OK) {
    LogError("Failed to set connection time out [%d]\n", code);
    return;
  }
  code = curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  if (code != CURLE_OK) {
    LogError("Failed to set time out [%d]\n", code);
    return;
  }
  code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpPostClient::AppendReply);
  if (code != CURLE_OK) {
    LogError("Failed to set CURLOPT_WRITEFUNCTION [%d]\n", code);
    return;
  }
  code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  if (code != CURLE_OK) {
    LogError("Failed to set CURLOPT_WRITEDATA [%d]\n", code);
    return;
  }
  code = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  if (code != CURLE_OK) {
    LogError("Failed to CURLOPT_FOLLOWLOCATION [%d]\n", code);
    return;
  }
  ready_ = true;
}

HttpPostClient::~HttpPostClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

size_t HttpPostClient::AppendReply(char* data, size_t size, size_t count, void* client) {
  static_cast<HttpPostClient*>(client)->reply_.append(data, size * count);
  return size * count;
}

int HttpPostClient::Post(const std::string& url, const std::string& header,
                         const std::string& body) {
  CURL* curl = static_cast<CURL*>(handle_);
  status_ = 200;
  reply_.clear();
  // Without a handle every step would fail with libcurl's bad-argument code; the first reports it.
  CURLcode code =
      curl ? curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) : CURLE_BAD_FUNCTION_ARGUMENT;
  if (code != CURLE_OK) {
    LogError("Failed to set URL [%d]\n", code);
    return code;
  }
  // The list must outlive the transfer, and the handle must not keep pointing at it afterwards.
  struct HeaderList {
    CURL* curl;
    curl_slist* list;
    ~HeaderList() {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
      curl_slist_free_all(list);
    }
  } headers{curl, header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str())};
  code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  if (code != CURLE_OK) {
    LogError("Failed to set CURLOPT_HTTPHEADER [%d]\n", code);
    return code;
  }
  code = curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (code != CURLE_OK) {
    LogError("Failed to set CURLOPT_POST [%d]\n", code);
    return code;
  }
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  if (code != CURLE_OK) {
    LogError("Failed to set CURLOPT_POSTFIELDS [%d]\n", code);
    return code;
  }
  code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    LogError("Failed to perform request [%d]\n", code);
    return code;
  }
  long status = 0;
  code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    LogError("Failed to perform request [%d]\n", code);
    return code;
  }
  status_ = static_cast<int>(status);
  return CURLE_OK;
}

}  // namespace weblog
