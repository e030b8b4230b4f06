// Progress of a download on a terminal (a bar with speed and time left, redrawn in place) or, when
// the output is not a terminal, as plain lines a few seconds apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "download/progress_display.h"

class TerminalProgress final : public DownloadProgressDisplay {
 public:
  // Writes to out; draws a bar when out is a terminal.
  explicit TerminalProgress(std::FILE* out);

  void setDownloadProgress(std::int64_t downloaded, std::int64_t total) override;
  // Shows the latest figures once more, with the given speed (bytes per second over the whole
  // download: the recent one says nothing once the download has ended), and ends the bar's line.
  void finish(double averageBytesPerSecond);

  // Bytes per second over the last few seconds; 0 before two observations.
  double speed() const;
  // "1.5 MiB", "512.0 MiB", "2.0 GiB".
  static std::string FormatBytes(double bytes);
  // "0:07", "12:30", "1:02:03"; "--:--" when unknown.
  static std::string FormatDuration(double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  struct Observation {
    Clock::time_point time;
    std::int64_t bytes;
  };
  void draw(std::int64_t downloaded, std::int64_t total, double bytesPerSecond);
  int terminalWidth() const;

  std::FILE* out_;
  bool terminal_;
  std::deque<Observation> window_;
  Clock::time_point lastDrawn_{};
  bool drawnOnce_ = false;
  bool lineOpen_ = false;
  std::int64_t lastDownloaded_ = 0;
  std::int64_t lastTotal_ = 0;
};
