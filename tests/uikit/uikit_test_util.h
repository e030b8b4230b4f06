// Helpers of the toolkit's tests: the test skin, synthetic input and picture comparison.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "uikit/paint_manager.h"

namespace uikit_test {

std::string DataPath(const std::string& relative);
std::shared_ptr<uikit::SkinSource> TestSkin();
// Loads "main.xml" of the test skin and lays it out.
void LoadMain(uikit::PaintManager& manager);

uikit::Point CenterOf(const uikit::Control* control);
// A left click at the point, as a user's press and release.
void ClickAt(uikit::PaintManager& manager, uikit::Point point);
void Click(uikit::PaintManager& manager, const std::string& name);
void PressKey(uikit::PaintManager& manager, unsigned keysym, unsigned modifiers = 0);
void Type(uikit::PaintManager& manager, const std::string& text);

// Ends the test program with a message when it is not disarmed (destroyed) in time: a thread
// test that deadlocks fails instead of hanging.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

// Polls the condition every few milliseconds until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A zip archive of one stored file whose headers declare declaredSize bytes (a lie when it
// differs from the content's size).
std::string ZipWithDeclaredSize(const std::string& name, const std::string& content,
                                std::uint32_t declaredSize);
// A valid PNG of width x height black pixels (one bit deep, so even a large one is small).
std::string BlackPng(std::uint32_t width, std::uint32_t height);

// How many pixels of two pictures of one size differ by more than channelTolerance in some
// channel.
long DifferingPixels(const uikit::Image& picture, const uikit::Image& reference,
                     int channelTolerance);

// Compares a picture with a reference PNG under data/reference; passes when at most
// maxBadFraction of the pixels differ by more than channelTolerance in some channel. With
// UIKIT_UPDATE_REFERENCES=1 in the environment the reference is rewritten instead. On failure
// the picture is saved next to the test binary and *message says where.
bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance = 24, double maxBadFraction = 0.001);

}  // namespace uikit_test
