/*
 * Carries out HTTP and HTTPS transfers with libcurl: ranged downloads passed to a receiver, short
 * fetches of headers or bodies into a string, and early header requests that leave open
 * connections behind. In a ranged download, downloadFunc judges the response before passing on its
 * first bytes, PollReceiver lets the receiver stop it, and httpDownloadContent turns verdict,
 * ending and libcurl's code into one result. ConnectionWarmUp and CLibcurlTool meet in a
 * CurlShare: a transfer waits there until the warm-up thread has let go of the share.
 * ConnectionPool keeps the shares and lends each slot to one lease at a time.
 */
#include "download/libcurl_tool.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>

#include "diaglog/diagnostic_log.h"
#include "download/log_text.h"
#include "platform/http.h"
#include "platform/proxy.h"

namespace {

constexpr char kUserAgent[] =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";
constexpr long kRangeConnectTimeoutSeconds = 3;
constexpr long kRangeBufferBytes = 256 * 1024;
// The header and page requests would otherwise wait forever on a server that stops answering.
constexpr long kHeaderTimeoutSeconds = 10;
constexpr long kContentTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 10;

// Concurrent first callers wait here until the one initialisation is done. The constructors that
// create libcurl handles call it first.
void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One ranged transfer: the receiver and the verdict on the response.
struct RangeTransfer {
  // The verdict leaves Unchecked once, at the first body bytes or, for an answer without a body,
  // after the transfer has ended.
  enum class Verdict { Unchecked, Accepted, Rejected };
  RangeReceiver* receiver;
  CURL* curl;
  std::int64_t from;
  std::int64_t to;
  Verdict verdict = Verdict::Unchecked;
  RangeReceiver::Ending ending = RangeReceiver::Ending::None;
};

// The whole text must be a number: an empty text, "12x" or a value too large for 64 bits fails.
// Use value only after true.
bool ParseNumber(std::string_view text, std::int64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "bytes first-last/total", total possibly "*" (then -1).
bool ParseContentRange(std::string_view text, std::int64_t& first, std::int64_t& last,
                       std::int64_t& total) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  if (!ParseNumber(text.substr(0, dash), first) ||
      !ParseNumber(text.substr(dash + 1, slash - dash - 1), last))
    return false;
  const std::string_view totalText = text.substr(slash + 1);
  if (totalText == "*") {
    total = -1;
    return true;
  }
  return ParseNumber(totalText, total);
}

// A partial answer must start where we asked, stay inside the request and be of our file; a
// whole-file answer is the receiver's to take or refuse.
bool AcceptResponse(const RangeTransfer& transfer) {
  const std::int64_t fileSize = transfer.receiver->firstRange().ContentLength;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206) {
    curl_header* header = nullptr;
    // Request -1 means the last response, so headers of redirects on the way are not mistaken for
    // the answer's.
    if (curl_easy_header(transfer.curl, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
      return false;
    std::int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(header->value, first, last, total)) return false;
    // A total of "*" or a file size still unknown (0) gives nothing to compare, so neither counts
    // against the response.
    const bool sameFile = total < 0 || fileSize == 0 || total == fileSize;
    // A shorter answer is fine, a shifted or longer one is not. For a request of 1000-1999,
    // "1000-1499/5000" passes if the file size is 5000 or unknown, while 900-1999 and 1000-2000
    // are refused.
    return first == transfer.from && first <= last && last <= transfer.to && sameFile;
  }
  if (status == 200) {
    // Stays -1 when the server sends no length, and the receiver gets that value to decide on.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return transfer.receiver->acceptWholeFile(length);
  }
  return false;
}

void Judge(RangeTransfer& transfer) {
  transfer.verdict = AcceptResponse(transfer) ? RangeTransfer::Verdict::Accepted
                                              : RangeTransfer::Verdict::Rejected;
}

// Ends the transfer when the receiver says so, also while no byte arrives.
int PollReceiver(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<RangeTransfer*>(context);
  // A rejected transfer is already being ended by downloadFunc returning 0, so the receiver is not
  // asked about it.
  if (transfer->verdict == RangeTransfer::Verdict::Rejected) return 0;
  transfer->ending = transfer->receiver->poll();
  // Any nonzero value makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which httpDownloadContent
  // then translates by the stored ending.
  return transfer->ending == RangeReceiver::Ending::None ? 0 : 1;
}

struct TextSink {
  std::string text;
  std::size_t limit;
};

std::size_t AppendText(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<TextSink*>(context);
  const std::size_t received = size * count;
  // The inner min keeps the unsigned subtraction from wrapping. With a limit of 2000 and 1900
  // bytes held, room is 100.
  const std::size_t room = sink->limit - std::min(sink->limit, sink->text.size());
  sink->text.append(data, std::min(received, room));
  // Bytes beyond the limit are dropped but reported as taken, because a smaller count would make
  // libcurl fail the transfer with CURLE_WRITE_ERROR.
  return received;
}

void RestrictProtocols(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, CLibcurlTool::kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, CLibcurlTool::kAllowedProtocols);
}

}  // namespace

ConnectionWarmUp::ConnectionWarmUp(std::vector<std::pair<CurlShare*, std::string>> targets)
    : multi_((EnsureCurlGlobalInit(), curl_multi_init())) {
  // Held from here on: the workers' first transfers cannot come before they are.
  for (auto& [share, url] : targets) {
    // Without a multi handle no target is kept, so run has nothing to do and does not touch
    // multi_.
    if (!multi_ || !share) continue;
    std::lock_guard<std::mutex> lock(share->warmUpMutex_);
    // The multi handle also marks the owner: cutAfter and release compare it with their own before
    // changing the share.
    share->warmUp_ = multi_;
    targets_.push_back({share, std::move(url)});
  }
  // Started after targets_ is filled, because run keeps pointers to its elements inside the easy
  // handles and the vector must not grow any more.
  thread_ = std::thread(&ConnectionWarmUp::run, this);
}

// The flag is set before the wake-up so that the woken loop sees it. The join comes before the
// cleanup because the thread removes its requests from the multi handle while ending.
ConnectionWarmUp::~ConnectionWarmUp() {
  stopping_.store(true);
  if (multi_) curl_multi_wakeup(multi_);
  thread_.join();
  if (multi_) curl_multi_cleanup(multi_);
}

void ConnectionWarmUp::cutAfter(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (Target& target : targets_) {
    CurlShare& share = *target.share;
    std::lock_guard<std::mutex> lock(share.warmUpMutex_);
    // A share already released is skipped; a deadline left on it would carry over to the next
    // warm-up that holds it.
    if (share.warmUp_ != multi_) continue;
    share.warmUpDeadline_ = deadline;
    // Wakes transfers that began waiting without a deadline, so that they wait again with this
    // one.
    share.warmUpChanged_.notify_all();
  }
}

// Runs on the warm-up thread. Calling it again for the same target does nothing more, which lets
// run finish with a release of all targets.
void ConnectionWarmUp::release(Target& target) {
  // The request goes before the share is handed over, so a waiting transfer does not use the
  // connection cache while this handle is still attached to it.
  if (target.request) {
    curl_multi_remove_handle(multi_, target.request);
    curl_easy_cleanup(target.request);
    target.request = nullptr;
  }
  CurlShare& share = *target.share;
  std::lock_guard<std::mutex> lock(share.warmUpMutex_);
  if (share.warmUp_ != multi_) return;
  share.warmUp_ = nullptr;
  // Resets the cut flag and the deadline so that a later warm-up on this share starts afresh.
  share.cutWarmUp_ = false;
  share.warmUpDeadline_ = std::chrono::steady_clock::time_point::max();
  share.warmUpChanged_.notify_all();
}

void ConnectionWarmUp::run() {
  curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
  std::size_t running = 0;
  for (Target& target : targets_) {
    // Through a proxy, each would try the credentials once more: one refusal must end it all.
    CURL* curl = platform::ResolveProxy(target.url).proxy.empty() ? curl_easy_init() : nullptr;
    // Null for a proxied address as well as for a failed init. The share is freed at once, or its
    // transfers would wait for a request that does not exist.
    if (!curl) {
      release(target);
      continue;
    }
    RestrictProtocols(curl);
    if (target.share->handle()) curl_easy_setopt(curl, CURLOPT_SHARE, target.share->handle());
    curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Lets the loop below find the target again from the easy handle of a finished request.
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &target);
    platform::ApplyTransferSettings(curl, target.url);
    curl_multi_add_handle(multi_, curl);
    target.request = curl;
    ++running;
  }
  while (running > 0 && !stopping_.load()) {
    int active = 0;
    if (curl_multi_perform(multi_, &active) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Take what is needed from the message first: release destroys the easy handle it refers to.
      Target* target = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &target);
      // An ended request has left its connection in its share.
      release(*target);
      --running;
    }
    for (Target& target : targets_) {
      if (!target.request) continue;
      bool cut = false;
      {
        // Locked in a block of its own, because release takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(target.share->warmUpMutex_);
        cut = target.share->cutWarmUp_;
      }
      if (cut) {
        release(target);
        --running;
      }
    }
    // Sleeps for at most a second. curl_multi_wakeup from a waiting transfer or the destructor
    // ends the sleep early, and one sent just before the poll still counts.
    if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Frees the shares left over after a stop or a libcurl error; otherwise their transfers would
  // wait on. The header list goes last, since libcurl does not copy it and the requests point to
  // it.
  for (Target& target : targets_) release(target);
  curl_slist_free_all(headers);
}

CurlShare::CurlShare() {
  EnsureCurlGlobalInit();
  share_ = curl_share_init();
  // handle() then stays null, and resetHandle leaves its easy handle with private caches.
  if (!share_) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  // libcurl does not free a share that an easy handle still uses, so those handles must be cleaned
  // up first.
  if (share_) curl_share_cleanup(share_);
}

void CurlShare::awaitWarmUp() {
  std::unique_lock<std::mutex> lock(warmUpMutex_);
  while (warmUp_ && !cutWarmUp_) {
    if (warmUpDeadline_ == std::chrono::steady_clock::time_point::max()) {
      // Without a deadline it sleeps until release or cutAfter notifies, then the loop looks at
      // the state again.
      warmUpChanged_.wait(lock);
    } else if (warmUpChanged_.wait_until(lock, warmUpDeadline_) == std::cv_status::timeout &&
               warmUp_) {
      // The request belongs to the warm-up thread, so this one just leaves a flag and wakes it;
      // run sees the flag and releases the target.
      cutWarmUp_ = true;
      curl_multi_wakeup(warmUp_);
    }
  }
  // After a cut the request may still be attached to the share, so the wait goes on until release
  // has cleared warmUp_.
  warmUpChanged_.wait(lock, [this] { return !warmUp_; });
}

// One mutex per kind of data. The access mode is ignored, so readers exclude each other too.
void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

ConnectionPool::Lease::Lease(std::shared_ptr<ConnectionPool> pool, std::vector<std::size_t> slots)
    : pool_(std::move(pool)), slots_(std::move(slots)) {}

// Frees the slots but keeps their shares, and with them the open connections. Transfers on those
// shares must have ended, as the next lease may take the slots at once.
ConnectionPool::Lease::~Lease() {
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  for (std::size_t slot : slots_) pool_->leased_[slot] = false;
}

CurlShare* ConnectionPool::Lease::share(std::size_t index) const {
  if (index >= slots_.size()) return nullptr;
  // Another lease may be growing the vector at this moment. The returned pointer outlasts such
  // growth because each share is a separate heap object.
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  return pool_->shares_[slots_[index]].get();
}

std::unique_ptr<ConnectionPool::Lease> ConnectionPool::lease(
    const std::shared_ptr<ConnectionPool>& pool, std::size_t count) {
  std::vector<std::size_t> slots;
  std::lock_guard<std::mutex> lock(pool->mutex_);
  // Walks from slot 0 and adds shares when it runs out. With three slots, 0 and 2 taken, a lease
  // of three gets 1 and the new slots 3 and 4.
  for (std::size_t slot = 0; slots.size() < count; ++slot) {
    if (slot == pool->shares_.size()) {
      pool->shares_.push_back(std::make_unique<CurlShare>());
      pool->leased_.push_back(false);
    }
    if (pool->leased_[slot]) continue;
    pool->leased_[slot] = true;
    slots.push_back(slot);
  }
  return std::make_unique<Lease>(pool, std::move(slots));
}

std::shared_ptr<ConnectionPool> ConnectionPool::process() {
  // Created on the first call, which the language makes safe between threads. A lease has its own
  // shared_ptr, so the pool lasts until the last lease ends.
  static const std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
  return pool;
}

CLibcurlTool::CLibcurlTool(CurlShare* share) : share_(share) {
  EnsureCurlGlobalInit();
  // May be null; httpDownloadContent and fetchText check for that before they call resetHandle.
  curl_ = curl_easy_init();
}

CLibcurlTool::~CLibcurlTool() {
  if (curl_) curl_easy_cleanup(curl_);
}

void CLibcurlTool::resetHandle() {
  // Clears the options of the previous transfer, so a header fetch's CURLOPT_NOBODY does not reach
  // the next download. The protocol limits are cleared as well and must be set again.
  curl_easy_reset(curl_);
  RestrictProtocols(curl_);
  if (share_) share_->awaitWarmUp();
  if (share_ && share_->handle()) curl_easy_setopt(curl_, CURLOPT_SHARE, share_->handle());
}

CURLcode CLibcurlTool::httpDownloadContent(const std::string& url, std::int64_t from,
                                           std::int64_t to, RangeReceiver* worker) {
  // Both ends are included: 0 to 499 asks for 500 bytes.
  const std::string range = std::to_string(from) + "-" + std::to_string(to);
  LOG(INFO) << " Request Range: (" << worker->firstRange().TaskId << ", "
            << static_cast<std::int32_t>(to - from) << ") " << range;
  if (!curl_) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }
  curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
  RangeTransfer transfer{worker, curl_, from, to};
  // Paired with the end() below, which is reached on every path from here, also when the transfer
  // fails.
  worker->begin(from, to);

  resetHandle();
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &transfer);
  // Fewer, larger deliveries: each costs a callback and, for plain HTTP, a read.
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kRangeBufferBytes);
  // The time limits are the receiver's: each range of a span has its own, and the whole-file
  // stream none.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  // libcurl calls this about once a second even when the connection is idle, which lets the
  // receiver's time limits work on a stalled server.
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &PollReceiver);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kRangeConnectTimeoutSeconds);
  // If certificate checking cannot be switched on, the transfer is not attempted.
  CURLcode result = curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  if (result == CURLE_OK) {
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    platform::ApplyTransferSettings(curl_, url);
    result = curl_easy_perform(curl_);
    // A body-less answer never reached the callback: judge its status now.
    if (result == CURLE_OK && transfer.verdict == RangeTransfer::Verdict::Unchecked)
      Judge(transfer);
    // Checked before the ending, because refusing the body shows up as a write error: a 404 with a
    // body comes back from libcurl as CURLE_WRITE_ERROR and leaves here as
    // CURLE_HTTP_RETURNED_ERROR.
    if (transfer.verdict == RangeTransfer::Verdict::Rejected) {
      result = CURLE_HTTP_RETURNED_ERROR;
    } else if (transfer.ending == RangeReceiver::Ending::TimedOut) {
      result = CURLE_OPERATION_TIMEDOUT;
    } else if (transfer.ending == RangeReceiver::Ending::Failed) {
      result = CURLE_WRITE_ERROR;
    } else if (transfer.ending == RangeReceiver::Ending::OnPurpose &&
               (result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK)) {
      // Just the two codes that a stop by the receiver produces are turned into success; a failed
      // connection, for example, keeps its own code.
      result = CURLE_OK;
    }
  }
  // What the receiver held back could not be written: the transfer failed after all.
  if (!worker->end() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  // Logged after the translation above, so a stop on purpose is not reported as an error.
  if (result != CURLE_OK) figureError(result);
  curl_slist_free_all(headers);
  return result;
}

std::size_t CLibcurlTool::downloadFunc(char* data, std::size_t size, std::size_t count,
                                       void* context) {
  auto* transfer = static_cast<RangeTransfer*>(context);
  // By the first body bytes the headers are complete, so status and Content-Range can be judged
  // before the receiver sees anything.
  if (transfer->verdict == RangeTransfer::Verdict::Unchecked) Judge(*transfer);
  if (transfer->verdict == RangeTransfer::Verdict::Rejected) return 0;
  const std::size_t received = size * count;
  const std::size_t taken = transfer->receiver->receive(data, received);
  // A receiver that wants no more says so when polled.
  if (taken < received) transfer->ending = transfer->receiver->poll();
  // Less than received makes libcurl stop with CURLE_WRITE_ERROR. That code stands if the poll
  // gave no reason.
  return taken;
}

CURLcode CLibcurlTool::fetchText(const std::string& url, bool headerOnly, std::size_t limit,
                                 std::string& text) {
  if (!curl_) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }
  TextSink sink{{}, limit};
  resetHandle();
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  if (headerOnly) {
    // The two options work together: no body is requested, and the header lines go to AppendText
    // in its place.
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_, CURLOPT_HEADER, 1L);
  }
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendText);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Limits the whole transfer, connecting included, unlike the connect timeout above.
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT,
                   headerOnly ? kHeaderTimeoutSeconds : kContentTimeoutSeconds);
  CURLcode result = curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  if (result != CURLE_OK) {
    figureError(result);
    return result;
  }
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  platform::ApplyTransferSettings(curl_, url);
  result = curl_easy_perform(curl_);
  // Also done after a failed transfer, so text may then hold a partial answer. The early returns
  // above leave it unchanged.
  text = std::move(sink.text);
  if (result != CURLE_OK) figureError(result);
  return result;
}

CURLcode CLibcurlTool::getHttpHeader(const std::string& url, std::string& text) {
  return fetchText(url, true, kHeaderLimit, text);
}

std::string CLibcurlTool::responseHeader(const char* name, int request) const {
  curl_header* header = nullptr;
  // The value is copied into the returned string, since libcurl's header storage does not outlast
  // the next transfer on this handle.
  if (!curl_ || curl_easy_header(curl_, name, 0, CURLH_HEADER, request, &header) != CURLHE_OK)
    return "";
  return header->value;
}

bool CLibcurlTool::proxyRefusedAuthentication() const {
  return platform::ProxyRefusedAuthentication(curl_);
}

long CLibcurlTool::lastStatus() const {
  long status = 0;
  if (curl_) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

CURLcode CLibcurlTool::getHttpContent(const std::string& url, std::size_t limit,
                                      std::string& text) {
  return fetchText(url, false, limit, text);
}

int CLibcurlTool::figureError(int code) {
  const char* text = nullptr;
  // The numbers are CURLcode values, such as 6 for CURLE_COULDNT_RESOLVE_HOST and 28 for
  // CURLE_OPERATION_TIMEDOUT. A code without a case, such as 60, leaves text null and is logged as
  // a number.
  switch (code) {
    case 1:
      text = " ProtoControl Unsupport!";
      break;
    case 2:
      text = " Init Failed!";
      break;
    case 3:
      text = " Curl RemotePath Error";
      break;
    case 4:
      text = " libcurl InitFailed，Please Try again!";
      break;
    case 5:
      text = " Cannt resovlve proxy!";
      break;
    case 6:
      text = " cannt resovlve server!";
      break;
    case 7:
      text = " Curl Connect Server Error";
      break;
    case 8:
      text = " FTP服务器非法回复";
      break;
    case 9:
      text = " Acess Denied!";
      break;
    case 10:
      text = " FTP连接失败";
      break;
    case 11:
      text = " FTP服务器未知回复";
      break;
    case 12:
      text = " FTP连接超时";
      break;
    case 13:
    case 14:
      text = " Curl unknow error!";
      break;
    case 15:
      text = " 内部故障";
      break;
    case 16:
      text = " HTTP2错误";
      break;
    case 17:
      text = " FTP获取传输类型失败";
      break;
    case 18:
      text = " 服务器返回文件大小非法";
      break;
    case 22:
      text = " HTTP请求错误";
      break;
    case 23:
      text = " 接收数据错误";
      break;
    case 25:
      text = " 上传数据错误";
      break;
    case 26:
      text = " 本地文件读取错误";
      break;
    case 27:
      text = " 内存不足";
      break;
    case 28:
      text = " Curl Time out";
      break;
    case 30:
      text = " FTP端口失败";
      break;
    case 33:
      text = " 请求的数据范围错误";
      break;
    default:
      break;
  }
  if (text)
    LOG(INFO) << AnsiText(text);
  else
    LOG(INFO) << " Curl Else Error: " << code;
  return 1;
}
