#include "download/libcurl_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "download/download_thread.h"
#include "download/log_text.h"
#include "platform/http.h"

namespace {

constexpr char kUserAgent[] =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";
constexpr auto kRangeTimeLimit = std::chrono::seconds(10);
constexpr long kRangeConnectTimeoutSeconds = 3;
// The header and page requests would otherwise wait forever on a server that stops answering.
constexpr long kHeaderTimeoutSeconds = 10;
constexpr long kContentTimeoutSeconds = 30;
constexpr long kConnectTimeoutSeconds = 10;

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One ranged transfer: what the write callback needs, and its verdict on the response. A
// transfer may span several consecutive ranges of the worker (its span); it writes them in order.
struct RangeTransfer {
  enum class Verdict { Unchecked, Accepted, Rejected };
  CDownloadThread* worker;
  CURL* curl;
  std::int64_t from;
  std::int64_t to;
  std::vector<DownloadTask*> span;  // in file order; the first is the worker's current task
  // Every range of a span has the time limit of a request of its own: this is when the request
  // began, then when the answer reached the current range.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::size_t current = 0;    // the span's range the next byte belongs to
  bool endedAtRange = false;  // the download is stopping: the span ended after a whole range
  Verdict verdict = Verdict::Unchecked;
  // Offset of the next byte this transfer receives. A range's DownloadedPos cannot say it: at
  // EndPos it means complete, and the whole-file stream may move it too.
  std::int64_t next = from;
  // This transfer is the whole-file stream, which starts at byte 0.
  bool streaming = false;
  bool timedOut = false;
};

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

// A partial answer must start where we asked and stay inside the range; a whole-file answer is
// usable only for a range that starts at 0 and covers the file.
bool AcceptResponse(const RangeTransfer& transfer) {
  const DownloadTask& task = *transfer.worker->currentTask();
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206) {
    curl_header* header = nullptr;
    if (curl_easy_header(transfer.curl, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
      return false;
    std::int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(header->value, first, last, total)) return false;
    const bool sameFile = total < 0 || task.ContentLength == 0 || total == task.ContentLength;
    return first == transfer.from && first <= last && last <= transfer.to && sameFile;
  }
  if (status == 200) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    WholeFileStream* stream = transfer.worker->wholeFileStream();
    if (stream && task.ContentLength > 0) {
      if (length != task.ContentLength) {
        stream->wrongLength.store(length);
        return false;
      }
      stream->seen.store(true);
      bool idle = false;
      return stream->running.compare_exchange_strong(idle, true);
    }
    const bool sameFile = task.ContentLength == 0 || length == task.ContentLength;
    return transfer.from == 0 && length > 0 && transfer.to >= length - 1 && sameFile;
  }
  return false;
}

bool IsWholeFileAnswer(const RangeTransfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  return status == 200 && transfer.worker->wholeFileStream() &&
         transfer.worker->currentTask()->ContentLength > 0;
}

void Judge(RangeTransfer& transfer) {
  const bool accepted = AcceptResponse(transfer);
  transfer.verdict = accepted ? RangeTransfer::Verdict::Accepted : RangeTransfer::Verdict::Rejected;
  transfer.streaming = accepted && IsWholeFileAnswer(transfer);
  if (transfer.streaming) transfer.next = 0;
}

std::size_t WriteAt(int fd, const char* data, std::size_t count, std::int64_t offset) {
  std::size_t written = 0;
  while (written < count) {
    const ssize_t n = pwrite(fd, data + written, count - written, offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// DownloadedPos after the bytes up to reached (excluded) are in the file. EndPos means complete,
// so a range that still lacks its last byte must not stop there: it stays one byte short, and
// the next attempt fetches that byte again along with the missing one.
std::int64_t AdvancedPosition(const DownloadTask& task, std::int64_t reached) {
  if (reached >= task.writeEnd()) return task.EndPos;
  if (reached == task.EndPos) return reached - 1;
  return reached;
}

// Writes a chunk of the whole-file stream across the ranges it covers; the write mutex is held.
// A range's position never moves back: a new stream rewrites what an earlier one delivered.
std::size_t WriteStreamed(RangeTransfer& transfer, int fd, const char* data, std::size_t count) {
  const auto& tasks = *transfer.worker->wholeFileStream()->tasks;
  std::size_t done = 0;
  while (done < count && !tasks.empty()) {
    const std::int64_t offset = transfer.next;
    const std::size_t index =
        std::min<std::size_t>(static_cast<std::size_t>(offset / kRangeSize), tasks.size() - 1);
    DownloadTask& task = *tasks[index];
    const std::int64_t room = task.writeEnd() - offset;
    if (room <= 0) break;  // past the end of the file
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
    const std::size_t written = WriteAt(fd, data + done, wanted, offset);
    const std::int64_t position =
        AdvancedPosition(task, offset + static_cast<std::int64_t>(written));
    if (position > task.DownloadedPos.load()) task.DownloadedPos.store(position);
    transfer.next += static_cast<std::int64_t>(written);
    done += written;
    if (written < wanted) break;
  }
  return done;
}

// Writes a chunk of a ranged answer across the ranges of its span, each byte at its own offset
// (not at a range's DownloadedPos, which stays one byte short while a range lacks only its last
// byte); the write mutex is held. Stops at the end of the span, or at the end of a range once
// the download is stopping.
std::size_t WriteSpanned(RangeTransfer& transfer, int fd, const char* data, std::size_t count) {
  DownloadTask* task = transfer.span[transfer.current];
  std::size_t done = 0;
  while (done < count) {
    if (transfer.next >= task->writeEnd()) {
      if (transfer.current + 1 >= transfer.span.size()) break;  // past the span: cut here
      if (transfer.worker->stopping()) {
        transfer.endedAtRange = true;
        break;
      }
      task = transfer.span[++transfer.current];
      transfer.began = std::chrono::steady_clock::now();
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(count - done), task->writeEnd() - transfer.next));
    const std::size_t written = WriteAt(fd, data + done, wanted, transfer.next);
    done += written;
    transfer.next += static_cast<std::int64_t>(written);
    const std::int64_t position = AdvancedPosition(*task, transfer.next);
    if (position > task->DownloadedPos.load()) task->DownloadedPos.store(position);
    if (written != wanted) break;
  }
  return done;
}

// Ends a ranged transfer at its time limit, and the whole-file stream, which has none, when the
// download stops.
int CheckTransferTime(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<RangeTransfer*>(context);
  if (transfer->streaming) return transfer->worker->wholeFileStream()->stopping.load() ? 1 : 0;
  if (std::chrono::steady_clock::now() - transfer->began < kRangeTimeLimit) return 0;
  transfer->timedOut = true;
  return 1;
}

struct TextSink {
  std::string text;
  std::size_t limit;
};

std::size_t AppendText(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<TextSink*>(context);
  const std::size_t received = size * count;
  const std::size_t room = sink->limit - std::min(sink->limit, sink->text.size());
  sink->text.append(data, std::min(received, room));
  return received;
}

std::size_t AppendBounded(char* data, std::size_t size, std::size_t count, void* context) {
  auto* response = static_cast<std::string*>(context);
  const std::size_t received = size * count;
  if (response->size() + received > CLibcurlTool::kPostResponseLimit) return 0;
  response->append(data, received);
  return received;
}

void RestrictProtocols(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, CLibcurlTool::kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, CLibcurlTool::kAllowedProtocols);
}

}  // namespace

CurlShare::CurlShare() {
  EnsureCurlGlobalInit();
  share_ = curl_share_init();
  if (!share_) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  if (share_) curl_share_cleanup(share_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[data].unlock();
}

CLibcurlTool::CLibcurlTool(CurlShare* share) : share_(share) {
  EnsureCurlGlobalInit();
  curl_ = curl_easy_init();
}

CLibcurlTool::~CLibcurlTool() {
  if (curl_) curl_easy_cleanup(curl_);
}

void CLibcurlTool::resetHandle() {
  curl_easy_reset(curl_);
  RestrictProtocols(curl_);
  if (share_ && share_->handle()) curl_easy_setopt(curl_, CURLOPT_SHARE, share_->handle());
}

CURLcode CLibcurlTool::httpDownloadContent(const std::string& url, std::int64_t from,
                                           std::int64_t to, CDownloadThread* worker) {
  const std::string range = std::to_string(from) + "-" + std::to_string(to);
  LOG(INFO) << " Request Range: (" << worker->currentTask()->TaskId << ", "
            << static_cast<std::int32_t>(to - from) << ") " << range;
  if (!curl_) {
    figureError(CURLE_FAILED_INIT);
    return CURLE_FAILED_INIT;
  }
  curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
  // A worker driven without run() (a single transfer) has no span of its own yet.
  const bool spanned = !worker->span().empty() && worker->span().front() == worker->currentTask();
  RangeTransfer transfer{worker, curl_, from, to,
                         spanned ? worker->span() : std::vector{worker->currentTask()}};

  resetHandle();
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &transfer);
  // The time limit is kept by hand: the whole-file stream must outlive it.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &CheckTransferTime);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kRangeConnectTimeoutSeconds);
  CURLcode result = curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  if (result == CURLE_OK) {
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    platform::ApplyTransferSettings(curl_, url);
    result = curl_easy_perform(curl_);
    // A body-less answer never reached the callback: judge its status now.
    if (result == CURLE_OK && transfer.verdict == RangeTransfer::Verdict::Unchecked)
      Judge(transfer);
    if (transfer.verdict == RangeTransfer::Verdict::Rejected) result = CURLE_HTTP_RETURNED_ERROR;
    if (transfer.timedOut) result = CURLE_OPERATION_TIMEDOUT;
    if (result == CURLE_WRITE_ERROR && transfer.endedAtRange) result = CURLE_OK;
    if (transfer.streaming) worker->wholeFileStream()->running.store(false);
  }
  if (result != CURLE_OK) figureError(result);
  curl_slist_free_all(headers);
  return result;
}

std::size_t CLibcurlTool::downloadFunc(char* data, std::size_t size, std::size_t count,
                                       void* context) {
  auto* transfer = static_cast<RangeTransfer*>(context);
  const std::size_t received = size * count;
  if (transfer->verdict == RangeTransfer::Verdict::Unchecked) Judge(*transfer);
  if (transfer->verdict == RangeTransfer::Verdict::Rejected) return 0;

  CDownloadThread* worker = transfer->worker;
  std::size_t written = 0;
  const platform::WaitResult locked = worker->writeMutex()->lock(kWriteLockWaitMs);
  if (locked == platform::WaitResult::Acquired || locked == platform::WaitResult::Abandoned) {
    if (transfer->streaming)
      written = WriteStreamed(*transfer, fileno(worker->output()), data, received);
    else
      written = WriteSpanned(*transfer, fileno(worker->output()), data, received);
    worker->writeMutex()->unlock();
  }
  const DownloadTask& task = *transfer->span[transfer->current];
  if (written != received && !transfer->endedAtRange) {
    LOG(INFO) << " Thread: " << task.TaskId << AnsiText(" Write Error. Task id：") << task.TaskId
              << " Download to:" << task.DownloadedPos.load() << " Receive:" << received
              << " Write:" << written << " Task EndPos:" << task.EndPos;
  }
  return written;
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
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_, CURLOPT_HEADER, 1L);
  }
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendText);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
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
  text = std::move(sink.text);
  if (result != CURLE_OK) figureError(result);
  return result;
}

CURLcode CLibcurlTool::getHttpHeader(const std::string& url, std::string& text) {
  return fetchText(url, true, kHeaderLimit, text);
}

std::string CLibcurlTool::responseHeader(const char* name, int request) const {
  curl_header* header = nullptr;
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

CURLcode CLibcurlTool::httpPost(const std::string& url, const std::string& fields,
                                std::string& response, const std::string& caFile) {
  EnsureCurlGlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  RestrictProtocols(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields.c_str());
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBounded);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  platform::ApplyTransferSettings(curl, url);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

int CLibcurlTool::figureError(int code) {
  const char* text = nullptr;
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
