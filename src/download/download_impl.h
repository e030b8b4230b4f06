// Fetching the product installer and checking it: the download with its give-up rules, and the
// MD5 check of the file that arrived.
#pragma once

#include <string>
#include <vector>

#include "download/mirror_set.h"

class CDownLoadImpl {
 public:
  // Results of SuperDownloadFile.
  static constexpr int kDownloadDone = 1;
  static constexpr int kDownloadFailed = -1;  // set-up failed, or the file came out short
  static constexpr int kDownloadNoNetwork = -2;
  static constexpr int kDownloadStalled = -3;    // no byte for kStallLimitMs
  static constexpr int kDownloadCdnGaveUp = -4;  // a CDN URL needed too many requests per range

  static constexpr int kDownloadWorkers = 10;
  static constexpr unsigned kNoSpeedReportMs = 3000;
  static constexpr unsigned kStallLimitMs = 30000;
  static constexpr int kCdnRequestsPerRange = 3;
  // The watching loop looks at each progress record the downloader publishes (at least every
  // CDownloader::kProgressPeriodMs while it runs), and at the network at least this often.
  static constexpr unsigned kWatchLimitMs = 1000;

  struct DownloadSettings {
    int workers = kDownloadWorkers;
    // Workers keep their connections and TLS sessions from one range to the next, and from the
    // speed test to the download; off opens a fresh connection (and TLS session) for every range.
    bool reuseConnections = true;
    // Other addresses of the same file to fetch ranges from as well (the installer has none).
    std::vector<std::string> mirrors;
    // When set, receives the addresses and what each delivered.
    std::vector<MirrorSet::Mirror>* mirrorReport = nullptr;
  };

  // Downloads url to localPath, resuming from localPath + ".xml" when a task file is there.
  // Returns one of the results above. Shows progress through progressWindow.
  int SuperDownloadFile(const std::wstring& url, const std::wstring& localPath) {
    return SuperDownloadFile(url, localPath, DownloadSettings());
  }
  int SuperDownloadFile(const std::wstring& url, const std::wstring& localPath,
                        const DownloadSettings& settings);

  // Results of checkMD5 besides Windows error codes.
  static constexpr int kDigestMatches = 1;
  static constexpr int kDigestDiffers = 0;

  // Compares the file's MD5 (32 lowercase hex digits) with both digests, exactly, and leaves
  // versionText + "###" + digest in path + ".db". Returns a Windows error code when the file
  // cannot be read or hashed.
  int checkMD5(std::wstring path, std::wstring expected, std::wstring alternative,
               std::wstring versionText);
};
