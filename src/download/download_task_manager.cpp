#include "download/download_task_manager.h"

#include <sys/stat.h>

#include <tinyxml2.h>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "download/libcurl_tool.h"
#include "platform/clock.h"
#include "telemetry/usage_events.h"

namespace {

constexpr int kSizeAttempts = 5;
constexpr std::uint32_t kSizeAttemptPauseMs = 100;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Header lines of every block in text, in order.
std::vector<std::string_view> HeaderLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Value of the first header line called name (names compare without case, as HTTP defines them;
// HTTP/2 sends them in lower case), blanks after the colon skipped.
bool FindHeader(const std::vector<std::string_view>& lines, std::string_view name,
                std::string_view& value) {
  for (std::string_view line : lines) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !EqualsIgnoringCase(line.substr(0, name.size()), name))
      continue;
    value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    return true;
  }
  return false;
}

// Status of the last response in the text, 0 when there is none.
int LastStatus(const std::vector<std::string_view>& lines) {
  int status = 0;
  for (std::string_view line : lines) {
    if (line.substr(0, 5) != "HTTP/") continue;
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    std::from_chars(line.data() + blank + 1, line.data() + line.size(), status);
  }
  return status;
}

// The number text starts with, or 0.
std::int64_t LeadingNumber(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string ResolveLocation(const std::string& base, std::string_view location) {
  std::string resolved(location);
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

bool ReadInt64(const tinyxml2::XMLElement* element, std::int64_t& field) {
  return element->QueryInt64Text(&field) == tinyxml2::XML_SUCCESS;
}

void AddNumber(tinyxml2::XMLElement* parent, const char* name, std::int64_t value) {
  parent->InsertNewChildElement(name)->SetText(value);
}

void AddText(tinyxml2::XMLElement* parent, const char* name, const std::string& value) {
  parent->InsertNewChildElement(name)->SetText(value.c_str());
}

}  // namespace

CDownloadTaskManager::CDownloadTaskManager(std::string remoteUrl, std::string localPath,
                                           std::string taskFilePath)
    : remoteUrl_(std::move(remoteUrl)),
      localPath_(std::move(localPath)),
      taskFilePath_(std::move(taskFilePath)) {}

std::int64_t CDownloadTaskManager::getContentLength(CURLcode& result) {
  result = CURLE_OK;
  CLibcurlTool tool;
  for (int hop = 0;; ++hop) {
    std::string text;
    result = tool.getHttpHeader(remoteUrl_, text);
    const std::vector<std::string_view> lines = HeaderLines(text);
    std::string_view value;
    if (FindHeader(lines, "Location", value)) {
      if (hop == kMaxRedirectHops) {
        LOG(INFO) << " [Error]: too many redirects from " << remoteUrl_;
        return 0;
      }
      remoteUrl_ = ResolveLocation(remoteUrl_, value);
      continue;
    }
    // An error page's length is not the file's.
    const int status = LastStatus(lines);
    if (status < 200 || status > 299) return 0;
    std::int64_t size = 0;
    if (FindHeader(lines, "Content-Range", value)) {
      const auto slash = value.find('/');
      if (slash != std::string_view::npos) size = LeadingNumber(value.substr(slash + 1));
    } else if (FindHeader(lines, "Content-Length", value)) {
      size = LeadingNumber(value);
    } else {
      return 0;
    }
    if (size < 0) size = 0;
    LOG(INFO) << " Get Contentlength = " << size;
    return size;
  }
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
  }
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
  return planTasks(size);
}

int CDownloadTaskManager::planTasks(std::int64_t contentLength) {
  std::int64_t count = contentLength / kRangeSize;
  if (count == 0) count = 1;
  if (count > std::numeric_limits<std::int32_t>::max()) return ERR_GET_CONTENT_LENGTH;
  ContentLength = contentLength;
  TasksCount = static_cast<std::int32_t>(count);
  for (std::int32_t k = 1; k <= TasksCount; ++k) {
    auto task = std::make_unique<DownloadTask>();
    task->TaskId = k;
    task->RemotePath = remoteUrl_;
    task->LocalPath = localPath_;
    task->StartPos = (static_cast<std::int64_t>(k) - 1) * kRangeSize;
    task->EndPos = k == TasksCount ? contentLength : static_cast<std::int64_t>(k) * kRangeSize - 1;
    task->DownloadedPos = task->StartPos;
    task->ContentLength = contentLength;
    addTask(std::move(task));
  }
  return ERR_SUCCESS;
}

int CDownloadTaskManager::loadDownloadTask(const std::string& action) {
  if (std::FILE* file = std::fopen(taskFilePath_.c_str(), "rb")) {
    std::fclose(file);
    readTaskFile();
    if (checkDownloadTask() == ERR_SUCCESS) {
      stampContentLength();
      LOG(INFO) << " Load tasks from file success!";
      return ERR_SUCCESS;
    }
    LOG(INFO) << " taskinfo file error";
    resetTasks();
  }
  return generateDownloadTask(action);
}

int CDownloadTaskManager::checkDownloadTask() {
  CURLcode result;
  if (getContentLength(result) != ContentLength) return ERR_CONTENT_LENGTH_CHANGED;
  std::int64_t expected = 0;
  for (const auto& task : allTasks()) {
    if (task->StartPos != (static_cast<std::int64_t>(task->TaskId) - 1) * kRangeSize ||
        task->StartPos != expected)
      return ERR_TASK_FILE_INVALID;
    // A position outside its range, or a finished range that is not complete, would have the
    // workers write outside the range or hand over a file with a hole.
    const std::int64_t position = task->DownloadedPos.load();
    const std::int32_t status = task->TaskStatus.load();
    if (task->EndPos < task->StartPos || position < task->StartPos || position > task->EndPos ||
        status < TASK_NEW || status > TASK_RUNNING ||
        (status == TASK_FINISHED && position != task->EndPos))
      return ERR_TASK_FILE_INVALID;
    expected = task->EndPos + 1;
  }
  if (expected != ContentLength + 1) return ERR_TASK_FILE_INVALID;
  return localFileHoldsTasks() ? ERR_SUCCESS : ERR_TASK_FILE_INVALID;
}

bool CDownloadTaskManager::localFileHoldsTasks() const {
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

void CDownloadTaskManager::stampContentLength() {
  for (const auto& task : allTasks()) task->ContentLength = ContentLength;
}

int CDownloadTaskManager::readTaskFile() {
  tinyxml2::XMLDocument document;
  if (document.LoadFile(taskFilePath_.c_str()) != tinyxml2::XML_SUCCESS) return 1;
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (!root) return 1;
  for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    const std::string_view name = element->Name();
    if (name == "TasksCount") {
      element->QueryIntText(&TasksCount);
    } else if (name == "ContentLength") {
      ReadInt64(element, ContentLength);
    } else if (name == "DownloadTime") {
      ReadInt64(element, DownloadTime);
    } else if (name == "Task") {
      auto task = std::make_unique<DownloadTask>();
      for (const tinyxml2::XMLElement* field = element->FirstChildElement(); field;
           field = field->NextSiblingElement()) {
        const std::string_view fieldName = field->Name();
        std::int64_t number = 0;
        int integer = 0;
        const char* text = field->GetText();
        if (fieldName == "StartPos") {
          ReadInt64(field, task->StartPos);
        } else if (fieldName == "EndPos") {
          ReadInt64(field, task->EndPos);
        } else if (fieldName == "DownloadedPos") {
          if (ReadInt64(field, number)) task->DownloadedPos = number;
        } else if (fieldName == "RemotePath") {
          task->RemotePath = text ? text : "";
        } else if (fieldName == "LocalPath") {
          task->LocalPath = text ? text : "";
        } else if (fieldName == "TaskStatus") {
          if (field->QueryIntText(&integer) == tinyxml2::XML_SUCCESS) task->TaskStatus = integer;
        } else if (fieldName == "TaskId") {
          field->QueryIntText(&task->TaskId);
        }
      }
      addTask(std::move(task));
    }
  }
  return 1;
}

int CDownloadTaskManager::saveTaskFile() {
  tinyxml2::XMLDocument document;
  tinyxml2::XMLElement* root = document.NewElement("TaskInfo");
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
  // Written beside the file and renamed over it, so a crash mid-write leaves the previous file.
  const std::string partial = taskFilePath_ + ".partial";
  if (document.SaveFile(partial.c_str(), false) == tinyxml2::XML_SUCCESS)
    std::rename(partial.c_str(), taskFilePath_.c_str());
  else
    std::remove(partial.c_str());
  return 1;
}

bool CDownloadTaskManager::isAllTaskFinished() const {
  for (const auto& task : allTasks())
    if (task->TaskStatus.load() != TASK_FINISHED) return false;
  return true;
}

std::int64_t CDownloadTaskManager::getDownloadedSize() const {
  std::int64_t sum = 0;
  for (const auto& task : allTasks()) sum += task->DownloadedPos.load() - task->StartPos + 1;
  return sum;
}

std::int32_t CDownloadTaskManager::getTotalRequestTimes() const {
  std::int32_t sum = 0;
  for (const auto& task : allTasks()) sum += task->RequestTimes.load();
  return sum;
}

void CDownloadTaskManager::resetTasks() {
  clearTasks();
  ContentLength = 0;
  DownloadTime = 0;
}

std::int64_t CDownloadTaskManager::addDownloadTime(std::int64_t milliseconds) {
  DownloadTime += milliseconds;
  return DownloadTime;
}
