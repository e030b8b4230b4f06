#include "uikit_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace uikit_test {

std::string DataPath(const std::string& relative) {
  return std::string(UIKIT_TEST_DATA) + "/" + relative;
}

std::shared_ptr<uikit::SkinSource> TestSkin() {
  std::string error;
  auto skin = uikit::OpenSkinPath(DataPath("skin"), &error);
  EXPECT_TRUE(skin) << error;
  return skin;
}

void LoadMain(uikit::PaintManager& manager) {
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(TestSkin(), "main.xml", &error)) << error;
  manager.RenderToImage();
}

uikit::Point CenterOf(const uikit::Control* control) {
  uikit::Rect rect = control->GetPos();
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void ClickAt(uikit::PaintManager& manager, uikit::Point point) {
  uikit::InputEvent event;
  event.point = point;
  event.kind = uikit::InputKind::MouseMove;
  manager.DispatchInput(event);
  event.kind = uikit::InputKind::ButtonDown;
  manager.DispatchInput(event);
  event.kind = uikit::InputKind::ButtonUp;
  manager.DispatchInput(event);
}

void Click(uikit::PaintManager& manager, const std::string& name) {
  uikit::Control* control = manager.FindControl(name);
  ASSERT_TRUE(control) << name;
  ClickAt(manager, CenterOf(control));
}

void PressKey(uikit::PaintManager& manager, unsigned keysym, unsigned modifiers) {
  uikit::InputEvent event;
  event.kind = uikit::InputKind::KeyDown;
  event.key = keysym;
  event.modifiers = modifiers;
  manager.DispatchInput(event);
}

void Type(uikit::PaintManager& manager, const std::string& text) {
  uikit::InputEvent event;
  event.kind = uikit::InputKind::Text;
  event.text = text;
  manager.DispatchInput(event);
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what)
    : thread_([this, limit, what = std::move(what)] {
        std::unique_lock lock(mutex_);
        if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
          std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::abort();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  disarmed_.notify_all();
  thread_.join();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool MatchesReference(const uikit::Image& picture, const std::string& name, std::string* message,
                      int channelTolerance, double maxBadFraction) {
  std::string path = DataPath("reference/" + name + ".png");
  const char* update = std::getenv("UIKIT_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(DataPath("reference"));
    picture.SavePng(path);
    return true;
  }
  std::string actualPath = std::filesystem::current_path() / (name + ".actual.png");
  auto reference = uikit::Image::LoadPngFile(path);
  if (!reference) {
    picture.SavePng(actualPath);
    *message = "no reference " + path + " (picture saved as " + actualPath + ")";
    return false;
  }
  if (reference->width() != picture.width() || reference->height() != picture.height()) {
    picture.SavePng(actualPath);
    *message = "size differs from " + path + " (picture saved as " + actualPath + ")";
    return false;
  }
  long bad = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uikit::Color a = picture.PixelAt(x, y), b = reference->PixelAt(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(da) > channelTolerance) {
          ++bad;
          break;
        }
      }
    }
  }
  double fraction = double(bad) / (picture.width() * picture.height());
  if (fraction > maxBadFraction) {
    picture.SavePng(actualPath);
    *message = std::to_string(bad) + " pixels differ from " + path + " (picture saved as " +
               actualPath + ")";
    return false;
  }
  return true;
}

}  // namespace uikit_test
