/*
 * Shows download progress on a stdio stream, as a bar redrawn in place on a terminal and as
 * separate lines elsewhere. Each positive report is stored and added to a short history that gives
 * the current speed, but it is drawn only when enough time has passed since the last drawing.
 * finish() draws the latest stored figures with the overall average and closes the line, so it
 * belongs after the last report.
 */
#include "terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/format.h"

namespace {

// Speed is measured over this much recent history, so it follows changes but does not jitter.
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr auto kBarRedraw = std::chrono::milliseconds(200);
constexpr auto kLineInterval = std::chrono::seconds(2);

}  // namespace

TerminalProgress::TerminalProgress(std::FILE* out) : out_(out), terminal_(isatty(fileno(out))) {}

void TerminalProgress::setDownloadProgress(std::int64_t downloaded, std::int64_t total) {
  // Until the first range lands the engine reports nothing; bytes a resumed download already had
  // are the starting point of the speed, not part of it.
  if (downloaded <= 0) return;
  lastDownloaded_ = downloaded;
  lastTotal_ = total;
  const auto now = Clock::now();
  // The loop below drops the front only while the second entry is already 3 seconds old. With
  // reports at 0, 1, 2, 3 and 4 s the front becomes the one at 1 s. Two entries always stay, so
  // speed() has a pair even after a long pause.
  window_.push_back({now, downloaded});
  while (window_.size() > 2 && now - window_[1].time >= kSpeedWindow) window_.pop_front();
  if (drawnOnce_ && now - lastDrawn_ < (terminal_ ? kBarRedraw : kLineInterval)) return;
  draw(downloaded, total, speed());
  lastDrawn_ = now;
  drawnOnce_ = true;
}

void TerminalProgress::finish(double averageBytesPerSecond) {
  if (lastDownloaded_ > 0) draw(lastDownloaded_, lastTotal_, averageBytesPerSecond);
  if (lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
  std::fflush(out_);
}

double TerminalProgress::speed() const {
  if (window_.size() < 2) return 0;
  const double seconds =
      std::chrono::duration<double>(window_.back().time - window_.front().time).count();
  return seconds > 0 ? (window_.back().bytes - window_.front().bytes) / seconds : 0;
}

std::string TerminalProgress::FormatBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at TiB, the last unit in the table; 1536 becomes "1.5 KiB".
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return unit == 0 ? platform::Sprintf("%.0f B", bytes)
                   : platform::Sprintf("%.1f %s", bytes, units[unit]);
}

std::string TerminalProgress::FormatDuration(double seconds) {
  // 359999 seconds is 99:59:59, the longest time shown. Testing first also keeps infinite or huge
  // values away from lround. 3725 gives "1:02:05".
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 359999) return "--:--";
  const long total = std::lround(seconds);
  if (total >= 3600)
    return platform::Sprintf("%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return platform::Sprintf("%ld:%02ld", total / 60, total % 60);
}

int TerminalProgress::terminalWidth() const {
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

void TerminalProgress::draw(std::int64_t downloaded, std::int64_t total, double bytesPerSecond) {
  // Capped at the total so that the fraction stays within 1 and the count of dots in the bar
  // cannot go negative.
  const std::int64_t shown = std::min(downloaded, total);
  const double fraction = total > 0 ? static_cast<double>(shown) / total : 0;
  const std::string left =
      bytesPerSecond > 0 ? FormatDuration((total - shown) / bytesPerSecond) : "--:--";
  // No speed is known before two observations: "0 B/s" would claim one.
  const std::string rate = bytesPerSecond > 0 ? FormatBytes(bytesPerSecond) + "/s" : "--/s";
  const std::string figures =
      platform::Sprintf("%5.1f%%  %s / %s  %s  %s left", fraction * 100, FormatBytes(shown).c_str(),
                        FormatBytes(total).c_str(), rate.c_str(), left.c_str());
  if (!terminal_) {
    std::fprintf(out_, "%s\n", figures.c_str());
    std::fflush(out_);
    return;
  }
  // Brackets and a space take three columns, and the fourth stays free so the line does not wrap.
  const int barWidth = std::max(10, terminalWidth() - static_cast<int>(figures.size()) - 4);
  const int filled = static_cast<int>(fraction * barWidth);
  const std::string bar = std::string(filled, '#') + std::string(barWidth - filled, '.');
  // \r returns to the line's start and \x1b[K erases what a longer earlier line left behind.
  std::fprintf(out_, "\r[%s] %s\x1b[K", bar.c_str(), figures.c_str());
  std::fflush(out_);
  lineOpen_ = true;
}
