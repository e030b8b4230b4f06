/*
 * Sends bodies by POST over one libcurl handle that lives as long as the client, so options and
 * cookies carry from one request to the next. The constructor sets the lasting options and loads
 * the cookie jar; Post sets what belongs to one request, runs it and keeps the status; the
 * destructor writes the cookies back. AppendReply collects the answer in reply_ during the
 * transfer, which is why Post empties it first.
 */
#include "http_post_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include "error_log.h"
#include "platform/http.h"
#include "platform/paths.h"

namespace weblog {

namespace {

constexpr char kCookieFile[] = "cloud";
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 20;

// libcurl calls this during a transfer and aborts on a non-zero result, so a set flag ends
// curl_easy_perform with an error.
int CheckCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

std::string CookieJarPath() {
  if (geteuid() != 0) return kCookieFile;
  return platform::MachineDataFolder() + "/cookies/" + kCookieFile;
}

HttpPostClient::HttpPostClient(const std::atomic<bool>* cancel) : cookieJar_(CookieJarPath()) {
  CURL* curl = curl_easy_init();
  handle_ = curl;
  if (!curl) {
    LogError("Failed to create CURL connection\n");
    return;
  }
  // libcurl opens its cookie file and jar by name, following symbolic links (and truncating the
  // jar's target before it replaces it): the jar is read and written here instead.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  // handle_ must be set by now, as LoadCookies puts each line into it.
  LoadCookies();
  if (cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    // libcurl keeps just the pointer, so the flag must outlive the client.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    // Progress calls are off by default; without this CheckCancel would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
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
  // The handle now holds this object's address, so the object must stay where it is; copying is
  // deleted.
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

// The cookies live in the handle, so they are saved before it is cleaned up.
HttpPostClient::~HttpPostClient() {
  if (!handle_) return;
  SaveCookies();
  curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// The jar is in libcurl's Netscape format, one cookie a line; libcurl skips the comments.
void HttpPostClient::LoadCookies() {
  std::FILE* jar = platform::OpenNoFollowStream(cookieJar_, "r");
  if (!jar) return;
  char line[8192];
  while (std::fgets(line, sizeof line, jar)) {
    std::string cookie(line);
    while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r')) cookie.pop_back();
    if (!cookie.empty())
      curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_COOKIELIST, cookie.c_str());
  }
  std::fclose(jar);
}

void HttpPostClient::SaveCookies() {
  curl_slist* cookies = nullptr;
  // With no cookies, or on an error, the existing jar file stays as it is.
  if (curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_COOKIELIST, &cookies) != CURLE_OK ||
      !cookies)
    return;
  std::string why;
  // For a bare "cloud" rfind gives npos, and adding 1 wraps to 0, so folder is empty and none is
  // made; "/a/cookies/cloud" gives "/a/cookies/".
  const std::string folder = cookieJar_.substr(0, cookieJar_.rfind('/') + 1);
  if (!folder.empty() && !platform::EnsurePrivateDirectory(folder, why)) {
    LogError("Failed to prepare the cookie folder: %s\n", why.c_str());
  } else if (std::FILE* jar = platform::OpenNoFollowStream(cookieJar_, "w")) {
    std::fputs("# Netscape HTTP Cookie File\n", jar);
    for (const curl_slist* cookie = cookies; cookie; cookie = cookie->next)
      std::fprintf(jar, "%s\n", cookie->data);
    std::fclose(jar);
  } else {
    LogError("Failed to write the cookie jar %s\n", cookieJar_.c_str());
  }
  // libcurl hands the list over to the caller, so it is freed whether or not the jar could be
  // written.
  curl_slist_free_all(cookies);
}

size_t HttpPostClient::AppendReply(char* data, size_t size, size_t count, void* context) {
  auto* client = static_cast<HttpPostClient*>(context);
  const size_t received = size * count;
  // reply_ never exceeds the limit, so the subtraction cannot wrap: with 65000 bytes held, 536
  // more fit and 537 are refused.
  if (received > kReplyLimit - client->reply_.size()) return 0;  // ends the transfer
  client->reply_.append(data, received);
  return received;
}

int HttpPostClient::Post(const std::string& url, const std::string& header,
                         const std::string& body) {
  CURL* curl = static_cast<CURL*>(handle_);
  // Stays 200 when the request fails, so status() has a meaning only after Post returns 0.
  status_ = 200;
  reply_.clear();
  // Without a handle every step would fail with libcurl's bad-argument code; the first reports it.
  CURLcode code =
      curl ? curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) : CURLE_BAD_FUNCTION_ARGUMENT;
  if (code != CURLE_OK) {
    LogError("Failed to set URL [%d]\n", code);
    return code;
  }
  platform::ApplyTransferSettings(curl, url);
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
  // With an explicit size the body may hold zero bytes; otherwise libcurl would measure it with
  // strlen.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl does not copy the body here, so the caller's string must stay unchanged until the
  // transfer ends.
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
