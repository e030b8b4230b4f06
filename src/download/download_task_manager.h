// The plan of one download: its size probe, its 1 MiB ranges and the task file that lets a broken
// download resume.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "download/libcurl_tool.h"
#include "download/task_manager.h"

// Results of downloadInit, loadDownloadTask and generateDownloadTask.
enum errorcode : int {
  ERR_SUCCESS = 1,
  ERR_CONTENT_LENGTH_CHANGED = 2,
  ERR_TASK_FILE_INVALID = 3,
  ERR_GET_CONTENT_LENGTH = 6,
  ERR_INIT_THREADS = 7,
};

// What identifies one version of a remote file besides its size.
struct RemoteFileVersion {
  std::string etag;
  std::string lastModified;
  bool operator==(const RemoteFileVersion&) const = default;
};

// What a header request tells of a remote file.
struct RemoteFile {
  std::int64_t size = 0;  // 0 when none was found
  std::string url;        // the final address, after redirects
  RemoteFileVersion version;
  CURLcode result = CURLE_OK;  // of the last header request
  bool proxyRefused = false;   // the proxy answered 407: asking again will not help
};

inline constexpr int kMaxRedirectHops = 10;

// Requests the headers of url, following the Location of a redirect one hop at a time (at most
// kMaxRedirectHops, http and https only), and reads the size and version of the final answer.
// share, when given, keeps the connection for a transfer that follows.
RemoteFile ProbeRemoteFile(const std::string& url, CurlShare* share = nullptr);

class CDownloadTaskManager : public CTaskManager {
 public:
  CDownloadTaskManager(std::string remoteUrl, std::string localPath, std::string taskFilePath);

  // Size of the remote file (ProbeRemoteFile), 0 when none was found; result receives the
  // libcurl code of the last header request. Keeps the final address as the remote URL, and the
  // final answer's ETag and Last-Modified as the probed version.
  std::int64_t getContentLength(CURLcode& result);
  // The share the size probes use, so that a worker finds their connection open.
  void setProbeShare(CurlShare* share) { probeShare_ = share; }
  const RemoteFileVersion& probedVersion() const { return probedVersion_; }
  int generateDownloadTask(const std::string& action);
  // Cuts a file of contentLength bytes into ranges and registers them.
  int planTasks(std::int64_t contentLength);
  int loadDownloadTask(const std::string& action);
  int checkDownloadTask();
  int readTaskFile();
  // Writes nothing unless the tasks were loaded or planned: an empty or half-read plan must not
  // replace a good task file.
  int saveTaskFile();

  bool isAllTaskFinished() const;
  std::int64_t getDownloadedSize() const;
  std::int32_t getTotalRequestTimes() const;
  void resetTasks();
  std::int64_t addDownloadTime(std::int64_t milliseconds);

  std::int64_t contentLength() const { return ContentLength; }
  std::int64_t downloadTime() const { return DownloadTime; }
  const std::string& remoteUrl() const { return remoteUrl_; }
  const std::string& taskFilePath() const { return taskFilePath_; }
  WholeFileStream& wholeFileStream() { return stream_; }
  const WholeFileStream& wholeFileStream() const { return stream_; }

  // What a task file says about who wrote it for what: the requested address and the version of
  // the program that wrote it (empty for a file without them). nullopt when it cannot be read.
  struct TaskFileStamp {
    std::string address;
    std::string programVersion;
  };
  static std::optional<TaskFileStamp> readTaskFileStamp(const std::string& taskFilePath);
  // The version this program stamps into its task files.
  static const std::string& programVersion();

 private:
  // Whether the local file is at least as long as the bytes the tasks say are in it.
  bool localFileHoldsTasks() const;
  // Bytes the plan may fill: free space of the local file's file system plus what the local
  // file already takes.
  std::int64_t roomForLocalFile() const;
  // Flushes the local file's data to disk, so that a task file saved afterwards claims only
  // bytes that survive a power cut.
  void syncLocalFile() const;
  void stampContentLength();

  const std::string requestedUrl_;  // as given, before any redirect
  std::string remoteUrl_;
  std::string localPath_;
  std::string taskFilePath_;
  std::int64_t ContentLength = 0;
  std::int64_t DownloadTime = 0;
  bool planReady_ = false;
  RemoteFileVersion probedVersion_;  // of the last size probe
  RemoteFileVersion planVersion_;    // the plan was made for
  CurlShare* probeShare_ = nullptr;
  // The last size probe's proxy answered 407: asking again will not help.
  bool proxyRefused_ = false;
  // Whether the task file says the server ignores ranges: its progress cannot be resumed.
  bool storedIgnoresRanges_ = false;
  std::string storedAddress_;  // the requested address the task file was written for
  WholeFileStream stream_;
};
