/*
 * Learns a remote file's size and version, splits the file into byte ranges and keeps that plan in
 * an XML task file, so that an interrupted download can resume. Loading tries the stored plan
 * first: it is read, then checked against a fresh request to the server and against the local
 * file, and a refused plan is dropped for a newly generated one. Either way planReady_ is set on
 * success, and saving does nothing without it. remoteUrl_ moves on with redirects, while
 * requestedUrl_ keeps the address asked for, which identifies the plan in the task file.
 */
#include "download/download_task_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <tinyxml2.h>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "download/libcurl_tool.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "sysinfo/probes.h"
#include "telemetry/usage_events.h"

namespace {

constexpr int kSizeAttempts = 5;
constexpr std::uint32_t kSizeAttemptPauseMs = 100;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // casts.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Status of the first response in a header text, 0 when there is none.
int FirstStatus(std::string_view text) {
  int status = 0;
  if (text.substr(0, 5) != "HTTP/") return 0;
  // In "HTTP/1.1 302 Found" the number after the first blank is read up to the next one, giving
  // 302. Without digits there, status stays 0.
  const auto blank = text.find(' ');
  if (blank != std::string_view::npos)
    std::from_chars(text.data() + blank + 1, text.data() + text.size(), status);
  return status;
}

bool IsHttpAddress(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"})
    if (url.size() > scheme.size() && EqualsIgnoringCase(url.substr(0, scheme.size()), scheme))
      return true;
  return false;
}

// The number text starts with, or 0.
std::int64_t LeadingNumber(std::string_view text) {
  // from_chars leaves value alone when it finds no digits or the number does not fit, so the "*"
  // of an unknown size gives 0. It accepts a minus sign but no leading blanks.
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string ResolveLocation(const std::string& base, std::string_view location) {
  std::string resolved(location);
  // Setting the location on a handle that already holds the base makes libcurl resolve a relative
  // one: /dir/old.exe with "new.exe" gives /dir/new.exe. If a step fails, the location is returned
  // as it came.
  if (CURLU* url = curl_url()) {
    char* joined = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, resolved.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &joined, 0) == CURLUE_OK)
      resolved = joined;
    curl_free(joined);
    curl_url_cleanup(url);
  }
  return resolved;
}

std::string AttributeText(const tinyxml2::XMLElement* element, const char* name) {
  // Attribute returns null when the attribute is missing, and a std::string must not be built from
  // null. Readers see an empty text, which the checks treat as not recorded.
  const char* value = element->Attribute(name);
  return value ? value : "";
}

void SetAttributeText(tinyxml2::XMLElement* element, const char* name, const std::string& value) {
  if (!value.empty()) element->SetAttribute(name, value.c_str());
}

// The element's text when it is a whole decimal number (blanks around it allowed); a field with
// anything else in it is left unchanged, as a damaged one must not pass for a number.
template <typename Number>
bool ReadNumber(const tinyxml2::XMLElement* element, Number& field) {
  std::string_view text = element->GetText() ? element->GetText() : "";
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  Number value{};
  // For "12x" from_chars succeeds with 12 and stops at the x, so only comparing end with the end
  // of the text catches it. error covers a number too large for the field's type.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  field = value;
  return true;
}

void AddNumber(tinyxml2::XMLElement* parent, const char* name, std::int64_t value) {
  parent->InsertNewChildElement(name)->SetText(value);
}

void AddText(tinyxml2::XMLElement* parent, const char* name, const std::string& value) {
  parent->InsertNewChildElement(name)->SetText(value.c_str());
}

}  // namespace

// Each pass asks probed.url once; an accepted redirect moves probed.url on and loops, anything
// else returns. So url is the last address asked even when the probe fails, and version is filled
// only from a 2xx answer.
RemoteFile ProbeRemoteFile(const std::string& url, CurlShare* share) {
  RemoteFile probed;
  probed.url = url;
  CLibcurlTool tool(share);
  for (int hop = 0;; ++hop) {
    std::string text;
    probed.result = tool.getHttpHeader(probed.url, text);
    if (tool.proxyRefusedAuthentication()) {
      LOG(INFO) << " [Error]: proxy requires authentication: "
                << OutsideText(platform::HideCredentials(platform::ResolveProxy(probed.url).proxy))
                << " answered 407 for " << OutsideText(probed.url);
      probed.proxyRefused = true;
      return probed;
    }
    // Only a redirect's Location leads on; libcurl has followed it already, but the size is read
    // from the answer of a request of our own, one hop at a time.
    const std::string location = tool.responseHeader("Location", 0);
    // The text can hold the answers of several hops, as libcurl follows redirects; the first
    // belongs to probed.url itself.
    const int firstStatus = FirstStatus(text);
    if (!location.empty() && firstStatus >= 300 && firstStatus <= 399) {
      // hop counts the redirects already followed, so kMaxRedirectHops of them are accepted and
      // the next one ends the probe.
      if (hop == kMaxRedirectHops) {
        LOG(INFO) << " [Error]: too many redirects from " << OutsideText(probed.url);
        return probed;
      }
      const std::string next = ResolveLocation(probed.url, location);
      // Tested after resolving, since a relative location has no scheme of its own. A redirect to
      // another scheme, such as ftp, ends the probe with probed.url unchanged.
      if (!IsHttpAddress(next)) {
        LOG(INFO) << " [Error]: refused redirect to " << OutsideText(next);
        return probed;
      }
      probed.url = next;
      continue;
    }
    // An error page's length is not the file's.
    const long status = tool.lastStatus();
    if (status < 200 || status > 299) return probed;
    // Asked before Content-Length, which in a partial answer is only the length of the part: for
    // "bytes 0-99/5000" it would be 100, while the file has the 5000 after the slash.
    if (const std::string range = tool.responseHeader("Content-Range", -1); !range.empty()) {
      const auto slash = range.find('/');
      if (slash != std::string::npos)
        probed.size = LeadingNumber(std::string_view(range).substr(slash + 1));
    } else if (const std::string length = tool.responseHeader("Content-Length", -1);
               !length.empty()) {
      probed.size = LeadingNumber(length);
    } else {
      return probed;
    }
    // LeadingNumber lets a minus sign through; 0 makes generateDownloadTask count the attempt as
    // failed.
    if (probed.size < 0) probed.size = 0;
    probed.version = {tool.responseHeader("ETag", -1), tool.responseHeader("Last-Modified", -1)};
    LOG(INFO) << " Get Contentlength = " << probed.size;
    return probed;
  }
}

// requestedUrl_ must copy the address before remoteUrl_ takes it by move. Members are initialised
// in the order the class declares them, so requestedUrl_ has to stay declared before remoteUrl_.
CDownloadTaskManager::CDownloadTaskManager(std::string remoteUrl, std::string localPath,
                                           std::string taskFilePath)
    : requestedUrl_(remoteUrl),
      remoteUrl_(std::move(remoteUrl)),
      localPath_(std::move(localPath)),
      taskFilePath_(std::move(taskFilePath)) {
  // The stream points at this object's own list, so it sees ranges added later.
  stream_.tasks = &allTasks();
}

// More than a query: it replaces remoteUrl_, probedVersion_ and proxyRefused_. After a failure
// too, the next call starts from the last address reached, not from the requested one.
std::int64_t CDownloadTaskManager::getContentLength(CURLcode& result) {
  RemoteFile probed = ProbeRemoteFile(remoteUrl_, probeShare_);
  result = probed.result;
  remoteUrl_ = std::move(probed.url);
  probedVersion_ = std::move(probed.version);
  proxyRefused_ = probed.proxyRefused;
  return probed.size;
}

int CDownloadTaskManager::generateDownloadTask(const std::string& action) {
  std::vector<std::string> attempts;
  std::int64_t size = 0;
  for (int attempt = 0; attempt < kSizeAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(kSizeAttemptPauseMs);
    CURLcode result;
    size = getContentLength(result);
    if (size > 0) {
      attempts.push_back("Success");
      break;
    }
    attempts.push_back("error:" + std::to_string(static_cast<int>(result)));
    if (proxyRefused_) break;  // credentials do not come by asking again
  }
  // Pads the attempts not made, so the label has five parts: success at the second try reads
  // "error:7/Success/Null/Null/Null". An attempt that got an answer without a usable size can read
  // "error:0".
  attempts.resize(kSizeAttempts, "Null");
  if (!action.empty()) {
    std::string label = attempts[0];
    for (int i = 1; i < kSizeAttempts; ++i) label += "/" + attempts[i];
    UsageEvents().reportEvent("GetSize", action, label, false);
    LOG(INFO) << " GetSize: " << action << ", " << label;
  }
  if (size <= 0) {
    LOG(INFO) << " [Error]: "
              << "Get ContentLength Fail, tried 5 times";
    return ERR_GET_CONTENT_LENGTH;
  }
  // A server's size is not trusted to fit: planning 10^15 bytes would exhaust memory first.
  if (const std::int64_t room = roomForLocalFile(); size > room) {
    LOG(INFO) << " [Error]: "
              << "Content length " << size << " exceeds the free space " << room << " for "
              << OutsideText(localPath_);
    return ERR_GET_CONTENT_LENGTH;
  }
  // Version and size come from the same probe, so a later resume compares against the answer this
  // plan was made from.
  planVersion_ = probedVersion_;
  return planTasks(size);
}

int CDownloadTaskManager::planTasks(std::int64_t contentLength) {
  // Rounded down, so the last range also takes the remainder: 2621440 bytes make 2 ranges, the
  // second of 1572864 bytes. A file smaller than one range still gets one.
  std::int64_t count = contentLength / kRangeSize;
  if (count == 0) count = 1;
  // TasksCount and TaskId are 32-bit, so a larger count is refused before the cast could cut it.
  if (count > std::numeric_limits<std::int32_t>::max()) return ERR_GET_CONTENT_LENGTH;
  ContentLength = contentLength;
  TasksCount = static_cast<std::int32_t>(count);
  for (std::int32_t k = 1; k <= TasksCount; ++k) {
    auto task = std::make_unique<DownloadTask>();
    task->TaskId = k;
    task->RemotePath = remoteUrl_;
    task->LocalPath = localPath_;
    task->StartPos = (static_cast<std::int64_t>(k) - 1) * kRangeSize;
    // For 2621440 bytes, range 1 is 0 to 1048575 and range 2 is 1048576 to 2621440. Only the last
    // EndPos lies one past its final byte, and checkDownloadTask recognises the end of the plan by
    // it.
    task->EndPos = k == TasksCount ? contentLength : static_cast<std::int64_t>(k) * kRangeSize - 1;
    task->DownloadedPos = task->StartPos;
    task->ContentLength = contentLength;
    addTask(std::move(task));
  }
  planReady_ = true;
  return ERR_SUCCESS;
}

int CDownloadTaskManager::loadDownloadTask(const std::string& action) {
  if (std::FILE* file = platform::OpenNoFollowStream(taskFilePath_, "rb")) {
    std::fclose(file);
    // Its result is 1 in every case, so the check below decides: a file that cannot be parsed adds
    // no ranges, and a plan without ranges is refused.
    readTaskFile();
    if (checkDownloadTask() == ERR_SUCCESS) {
      // The stored address may be a signed one that has expired: fetch from the address the
      // check has just resolved.
      for (const auto& task : allTasks()) task->RemotePath = remoteUrl_;
      // A server that ignores ranges only ever sends the file from its first byte.
      if (storedIgnoresRanges_) {
        // Setting seen again also makes the next saveTaskFile record IgnoresRanges once more.
        stream_.seen = true;
        for (const auto& task : allTasks()) {
          task->DownloadedPos = task->StartPos;
          task->TaskStatus = TASK_NEW;
        }
      }
      planReady_ = true;
      LOG(INFO) << " Load tasks from file success!";
      return ERR_SUCCESS;
    }
    LOG(INFO) << " taskinfo file error";
    // Planning adds ranges to the list, so the refused ones must go first.
    resetTasks();
  }
  return generateDownloadTask(action);
}

int CDownloadTaskManager::checkDownloadTask() {
  // Another address's plan says nothing about this file (a task file without one is older).
  if (!storedAddress_.empty() && storedAddress_ != requestedUrl_) return ERR_TASK_FILE_INVALID;
  CURLcode result;
  // This request also refreshes probedVersion_, compared next, and remoteUrl_, which
  // loadDownloadTask then gives to every range.
  if (getContentLength(result) != ContentLength) return ERR_CONTENT_LENGTH_CHANGED;
  // Same size, other file: resuming would mix the bytes of both. A plan that recorded no
  // version (an older task file) is taken on its size alone.
  if ((!planVersion_.etag.empty() && planVersion_.etag != probedVersion_.etag) ||
      (!planVersion_.lastModified.empty() &&
       planVersion_.lastModified != probedVersion_.lastModified))
    return ERR_CONTENT_LENGTH_CHANGED;
  // StartPos the next range must have; -1 once a range has reached the end of the file.
  std::int64_t expected = 0;
  // The ranges must follow each other without gap or overlap. After range 1 ends at 1048575, the
  // next has to start at 1048576; after the one ending at ContentLength, expected is -1, which no
  // StartPos can equal, so a further range is refused.
  for (const auto& task : allTasks()) {
    if (task->StartPos != (static_cast<std::int64_t>(task->TaskId) - 1) * kRangeSize ||
        task->StartPos != expected || task->EndPos > ContentLength)
      return ERR_TASK_FILE_INVALID;
    // A position outside its range, or a finished range that is not complete, would have the
    // workers write outside the range or hand over a file with a hole.
    const std::int64_t position = task->DownloadedPos.load();
    const std::int32_t status = task->TaskStatus.load();
    if (task->EndPos < task->StartPos || position < task->StartPos || position > task->EndPos ||
        status < TASK_NEW || status > TASK_RUNNING ||
        (status == TASK_FINISHED && position != task->EndPos))
      return ERR_TASK_FILE_INVALID;
    expected = task->EndPos == ContentLength ? -1 : task->EndPos + 1;
  }
  // Any other value means that the ranges stop short of the end of the file or that there are
  // none.
  if (expected != -1) return ERR_TASK_FILE_INVALID;
  return localFileHoldsTasks() ? ERR_SUCCESS : ERR_TASK_FILE_INVALID;
}

bool CDownloadTaskManager::localFileHoldsTasks() const {
  // One past the highest byte a range claims to have. With range 1 complete and range 2 at
  // position 1500000, the file must hold at least 1500000 bytes. Untouched ranges claim nothing,
  // and a missing file counts as size 0. Only the size is compared, not the content.
  std::int64_t claimed = 0;
  for (const auto& task : allTasks()) {
    const std::int64_t position = task->DownloadedPos.load();
    if (position == task->EndPos)
      claimed = std::max(claimed, std::min(task->EndPos + 1, ContentLength));
    else if (position > task->StartPos)
      claimed = std::max(claimed, position);
  }
  struct stat status;
  const std::int64_t size = stat(localPath_.c_str(), &status) == 0 ? status.st_size : 0;
  return size >= claimed;
}

std::int64_t CDownloadTaskManager::roomForLocalFile() const {
  const auto slash = localPath_.rfind('/');
  // The slash is kept, so that a file directly under the root gives "/" and not an empty name.
  const std::string folder = slash == std::string::npos ? "." : localPath_.substr(0, slash + 1);
  struct statvfs space;
  // When the free space cannot be determined, the largest value lets every size pass the caller's
  // test.
  if (statvfs(folder.c_str(), &space) != 0) return std::numeric_limits<std::int64_t>::max();
  std::int64_t room = static_cast<std::int64_t>(space.f_bavail) * space.f_frsize;
  struct stat status;
  // Blocks the existing local file occupies are counted as room, because the download reuses that
  // file. st_blocks is in units of 512 bytes, whatever the block size of the file system.
  if (stat(localPath_.c_str(), &status) == 0)
    room += static_cast<std::int64_t>(status.st_blocks) * 512;
  return room;
}

void CDownloadTaskManager::syncLocalFile() const {
  const int fd = platform::OpenNoFollow(localPath_, O_RDONLY);
  if (fd < 0) return;
  // Acts on the file, not just on this descriptor, so data written through other descriptors is
  // flushed as well.
  fdatasync(fd);
  close(fd);
}

void CDownloadTaskManager::stampContentLength() {
  // The task file stores the size once, at its root, but writeEnd needs it in each range to tell
  // the last one.
  for (const auto& task : allTasks()) task->ContentLength = ContentLength;
}

int CDownloadTaskManager::readTaskFile() {
  tinyxml2::XMLDocument document;
  std::FILE* file = platform::OpenNoFollowStream(taskFilePath_, "rb");
  if (!file) return 1;
  const tinyxml2::XMLError parsed = document.LoadFile(file);
  std::fclose(file);
  if (parsed != tinyxml2::XML_SUCCESS) return 1;
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (!root) return 1;
  planVersion_ = {AttributeText(root, "ETag"), AttributeText(root, "LastModified")};
  storedIgnoresRanges_ = root->BoolAttribute("IgnoresRanges");
  storedAddress_ = AttributeText(root, "Address");
  for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    const std::string_view name = element->Name();
    if (name == "TasksCount") {
      ReadNumber(element, TasksCount);
    } else if (name == "ContentLength") {
      ReadNumber(element, ContentLength);
    } else if (name == "DownloadTime") {
      ReadNumber(element, DownloadTime);
    } else if (name == "Task") {
      // RequestTimes is saved but not read back, so getTotalRequestTimes starts from 0 in a
      // resumed run.
      auto task = std::make_unique<DownloadTask>();
      for (const tinyxml2::XMLElement* field = element->FirstChildElement(); field;
           field = field->NextSiblingElement()) {
        const std::string_view fieldName = field->Name();
        std::int64_t number = 0;
        int integer = 0;
        const char* text = field->GetText();
        if (fieldName == "StartPos") {
          ReadNumber(field, task->StartPos);
        } else if (fieldName == "EndPos") {
          ReadNumber(field, task->EndPos);
        } else if (fieldName == "DownloadedPos") {
          // The field is atomic, so the number passes through a local. A damaged one leaves
          // position 0, which the check refuses for a range that starts later.
          if (ReadNumber(field, number)) task->DownloadedPos = number;
        } else if (fieldName == "RemotePath") {
          task->RemotePath = text ? text : "";
        } else if (fieldName == "LocalPath") {
          task->LocalPath = text ? text : "";
        } else if (fieldName == "TaskStatus") {
          if (ReadNumber(field, integer)) task->TaskStatus = integer;
        } else if (fieldName == "TaskId") {
          ReadNumber(field, task->TaskId);
        }
      }
      addTask(std::move(task));
    }
  }
  // Done after the loop, so it does not matter where ContentLength stands among the elements.
  stampContentLength();
  return 1;
}

int CDownloadTaskManager::saveTaskFile() {
  // Saving before a plan exists would replace a usable task file with an empty one.
  if (!planReady_) return 1;
  tinyxml2::XMLDocument document;
  tinyxml2::XMLElement* root = document.NewElement("TaskInfo");
  SetAttributeText(root, "Address", requestedUrl_);
  SetAttributeText(root, "ProgramVersion", programVersion());
  SetAttributeText(root, "ETag", planVersion_.etag);
  SetAttributeText(root, "LastModified", planVersion_.lastModified);
  if (stream_.seen) root->SetAttribute("IgnoresRanges", true);
  document.InsertEndChild(root);
  AddNumber(root, "TasksCount", TasksCount);
  AddNumber(root, "ContentLength", ContentLength);
  AddNumber(root, "DownloadTime", DownloadTime);
  for (const auto& task : allTasks()) {
    tinyxml2::XMLElement* element = root->InsertNewChildElement("Task");
    AddNumber(element, "StartPos", task->StartPos);
    AddNumber(element, "EndPos", task->EndPos);
    AddNumber(element, "DownloadedPos", task->DownloadedPos.load());
    AddText(element, "RemotePath", task->RemotePath);
    AddText(element, "LocalPath", task->LocalPath);
    AddNumber(element, "TaskStatus", task->TaskStatus.load());
    AddNumber(element, "TaskId", task->TaskId);
    AddNumber(element, "RequestTimes", task->RequestTimes.load());
  }
  // The positions were copied into the document above, so the file's data is flushed before a plan
  // that claims it replaces the old one.
  syncLocalFile();
  // Written beside the file, on disk, and renamed over it, so a crash or power cut mid-write
  // leaves the previous file. A leftover of a killed run is removed first: the new one is created
  // afresh, never through a name someone else prepared.
  const std::string partial = taskFilePath_ + ".partial";
  std::remove(partial.c_str());
  std::FILE* file = platform::OpenNoFollowStream(partial, "wbx");
  if (!file) return 1;
  // Order matters: fflush hands the stream's buffer to the system, and only then can fsync put it
  // on disk.
  bool written = document.SaveFile(file, false) == tinyxml2::XML_SUCCESS &&
                 std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // fclose stands first so that it runs even when writing has failed; its own failure also counts,
  // as it can report a late write error.
  written = std::fclose(file) == 0 && written;
  if (written)
    std::rename(partial.c_str(), taskFilePath_.c_str());
  else
    std::remove(partial.c_str());
  return 1;
}

std::optional<CDownloadTaskManager::TaskFileStamp> CDownloadTaskManager::readTaskFileStamp(
    const std::string& taskFilePath) {
  std::FILE* file = platform::OpenNoFollowStream(taskFilePath, "rb");
  if (!file) return std::nullopt;
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLError parsed = document.LoadFile(file);
  std::fclose(file);
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  // Covers text that does not parse and a document without an element. A root without the two
  // attributes still gives a stamp, with empty texts.
  if (parsed != tinyxml2::XML_SUCCESS || !root) return std::nullopt;
  return TaskFileStamp{AttributeText(root, "Address"), AttributeText(root, "ProgramVersion")};
}

const std::string& CDownloadTaskManager::programVersion() {
  // Read from the executable on the first call and kept for the rest of the process.
  static const std::string version = sysinfo::GetFileVersionString(platform::GetExecutablePath());
  return version;
}

bool CDownloadTaskManager::isAllTaskFinished() const {
  // The status decides, not the position: a range whose bytes are all there stays unfinished until
  // it is marked TASK_FINISHED. An empty plan gives true.
  for (const auto& task : allTasks())
    if (task->TaskStatus.load() != TASK_FINISHED) return false;
  return true;
}

std::int64_t CDownloadTaskManager::getDownloadedSize() const {
  std::int64_t sum = 0;
  for (const auto& task : allTasks()) {
    // Loaded once, so that the comparison and the sum use the same value while a worker moves it
    // on.
    const std::int64_t position = task->DownloadedPos.load();
    // A complete range stands at EndPos, its last byte, so range 1 at 1048575 must count 1048576
    // bytes, not one fewer. An incomplete one counts the bytes before its position.
    sum += (position == task->EndPos ? task->writeEnd() : position) - task->StartPos;
  }
  return sum;
}

std::int32_t CDownloadTaskManager::getTotalRequestTimes() const {
  std::int32_t sum = 0;
  for (const auto& task : allTasks()) sum += task->RequestTimes.load();
  return sum;
}

void CDownloadTaskManager::resetTasks() {
  // remoteUrl_ is not reset, so planning afresh continues from the address the check has reached.
  clearTasks();
  ContentLength = 0;
  DownloadTime = 0;
  planReady_ = false;
  planVersion_ = {};
  storedIgnoresRanges_ = false;
  storedAddress_.clear();
}

std::int64_t CDownloadTaskManager::addDownloadTime(std::int64_t milliseconds) {
  // A resumed plan starts from the time read from its task file, so the sum spans all its runs.
  DownloadTime += milliseconds;
  return DownloadTime;
}
