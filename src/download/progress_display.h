// Where the download engine shows its progress: normally the installing page of the main window.
#pragma once

#include <cstdint>

// Receives the byte counts of a running download on the thread that watches it.
class DownloadProgressDisplay {
 public:
  virtual ~DownloadProgressDisplay() = default;
  virtual void setDownloadProgress(std::int64_t downloaded, std::int64_t total) = 0;
};

// Share of the installing page's progress bar the download owns, in percent: 10..90 when the
// configuration's Downloader_type is 3, 0..90 otherwise. Single precision, as the label shows it.
float DownloadProgressPercent(std::int64_t downloaded, std::int64_t total, int downloaderType);

// The installing page: a bar (install_progress) and its label (install_label).
class InstallProgressDisplay : public DownloadProgressDisplay {
 public:
  // Sets install_label to installLabelFormat formatted with percent, and install_progress to its
  // integer part.
  virtual void showInstallProgress(float percent) = 0;
  // Downloader_type of the product configuration.
  virtual int downloaderType() const = 0;

  void setDownloadProgress(std::int64_t downloaded, std::int64_t total) final {
    showInstallProgress(DownloadProgressPercent(downloaded, total, downloaderType()));
  }
};

// The main window; set before the first download and never cleared. Null shows nothing.
extern DownloadProgressDisplay* progressWindow;
