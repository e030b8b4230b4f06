#include "ui_test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "uikit/message_box.h"

namespace ui_test {

namespace {
std::atomic<int> recordedEnd{-1};
void RecordEnd(int code) { recordedEnd = code; }
}  // namespace

// The old hook is kept while the new one goes in, and the destructor puts it back, so nested
// recorders must end in reverse order. They would share one code, which each new one resets.
RecordedProcessEnd::RecordedProcessEnd() : previous_(SetProcessEnder(RecordEnd)) { reset(); }
RecordedProcessEnd::~RecordedProcessEnd() { SetProcessEnder(previous_); }
int RecordedProcessEnd::code() const { return recordedEnd; }
void RecordedProcessEnd::reset() { recordedEnd = -1; }

int RecordingSink::reportEvent(const std::string& category, const std::string& action,
                               const std::string& label, bool sendNow) {
  std::lock_guard lock(mutex_);
  events_.push_back({category, action, label, sendNow});
  return 0;
}

// Returns a copy made under the lock, so a caller can walk it while other threads go on reporting.
std::vector<Event> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::texts() const {
  // No lock is taken here, as events() takes it and a std::mutex must not be locked twice by one
  // thread.
  std::vector<std::string> out;
  for (const Event& e : events()) out.push_back(e.text());
  return out;
}

bool RecordingSink::has(const std::string& text) const {
  for (const Event& e : events())
    if (e.text() == text) return true;
  return false;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

test_support::ServiceStandIn* WindowTest::standIn_ = nullptr;

void WindowTest::SetUpTestSuite() {
  uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
  standIn_ = new test_support::ServiceStandIn;
}

void WindowTest::TearDownTestSuite() {
  delete standIn_;
  standIn_ = nullptr;
}

void WindowTest::SetUp() {
  setenv("LANGUAGE", "en_US", 1);
  system_ = std::make_unique<test_support::RedirectedSystem>();
  environment_ = std::make_unique<test_support::StandInEnvironment>(*standIn_);
  previousSink_ = SetUsageEventSink(&sink_);
}

void WindowTest::TearDown() {
  // Messages still waiting are handled while the sink and the redirected system are in place.
  Pump();
  // sink_ dies with the test object, so the earlier sink has to be back before that.
  SetUsageEventSink(previousSink_);
  environment_.reset();
  system_.reset();
  unsetenv("LANGUAGE");
}

std::unique_ptr<InstallUIMainWnd> WindowTest::OpenWindow() {
  auto window = std::make_unique<InstallUIMainWnd>();
  EXPECT_TRUE(window->Create(0, "Lumarest Studio"));
  window->ShowWindow();
  Pump();
  return window;
}

namespace {

std::mutex plainBoxMutex;
std::vector<std::string> plainBoxTexts;

void ConfirmPlainBox(uikit::WindowImplBase& box, const std::string& text) {
  {
    std::lock_guard lock(plainBoxMutex);
    plainBoxTexts.push_back(text);
  }
  // The lock is released by now, so nothing that closing sets off runs while it is held.
  box.Close(1);
}

}  // namespace

PlainBoxConfirmer::PlainBoxConfirmer() {
  std::lock_guard lock(plainBoxMutex);
  // Emptied before the observer goes in, so the texts of an earlier confirmer are not counted.
  plainBoxTexts.clear();
  uikit::SetPlainMessageBoxObserver(ConfirmPlainBox);
}

PlainBoxConfirmer::~PlainBoxConfirmer() { uikit::SetPlainMessageBoxObserver(nullptr); }

std::vector<std::string> PlainBoxConfirmer::texts() const {
  std::lock_guard lock(plainBoxMutex);
  return plainBoxTexts;
}

bool Pump() { return uikit::PumpMessages(); }

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    uikit::PumpMessages();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look, since the condition may have come true during the final sleep; with a timeout of
  // 0 it is the only one.
  return condition();
}

bool Click(uikit::WindowImplBase& window, const uikit::Control* control) {
  EXPECT_NE(control, nullptr);
  // The test has already failed here; true just says that no quit message was taken.
  if (!control) return true;
  const uikit::Rect pos = control->GetPos();
  uikit::InputEvent event;
  event.point = {(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
  event.kind = uikit::InputKind::MouseMove;
  window.InjectInput(event);
  event.kind = uikit::InputKind::ButtonDown;
  window.InjectInput(event);
  event.kind = uikit::InputKind::ButtonUp;
  window.InjectInput(event);
  return Pump();
}

bool Click(uikit::WindowImplBase& window, const std::string& name) {
  return Click(window, window.FindControl(name));
}

void PressKey(uikit::WindowImplBase& window, unsigned keysym) {
  uikit::InputEvent event;
  event.kind = uikit::InputKind::KeyDown;
  event.key = keysym;
  window.InjectInput(event);
  Pump();
}

}  // namespace ui_test
