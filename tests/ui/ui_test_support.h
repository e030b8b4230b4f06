// Shared by the window tests: the real skin linked in, offscreen windows, the stand-in of the
// maker's services, a redirected system root and a recording usage sink.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reference_pictures.h"
#include "standin_client.h"
#include "telemetry/usage_events.h"
#include "test_support.h"
#include "ui/main_window.h"
#include "ui/process_end.h"

namespace ui_test {

struct Event {
  std::string category, action, label;
  bool sendNow = false;
  std::string text() const { return category + "/" + action + "/" + label; }
};

class RecordingSink : public IUsageEventSink {
 public:
  int reportEvent(const std::string& category, const std::string& action, const std::string& label,
                  bool sendNow) override;
  std::vector<Event> events() const;
  std::vector<std::string> texts() const;  // "category/action/label"
  bool has(const std::string& text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A main window test: fresh system root, English user language, events recorded.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Creates the main window offscreen (InitWindow runs against the stand-in).
  std::unique_ptr<InstallUIMainWnd> OpenWindow();
  static test_support::ServiceStandIn& standIn() { return *standIn_; }

  RecordingSink sink_;
  std::unique_ptr<test_support::RedirectedSystem> system_;

 private:
  static test_support::ServiceStandIn* standIn_;
  std::unique_ptr<test_support::StandInEnvironment> environment_;
  IUsageEventSink* previousSink_ = nullptr;
};

// While it exists, every plain message box is confirmed as it opens, as with its OK button;
// texts() are the boxes' texts in the order they opened.
class PlainBoxConfirmer {
 public:
  PlainBoxConfirmer();
  ~PlainBoxConfirmer();
  PlainBoxConfirmer(const PlainBoxConfirmer&) = delete;
  PlainBoxConfirmer& operator=(const PlainBoxConfirmer&) = delete;
  std::vector<std::string> texts() const;
};

// While it exists, ending the process records the exit code instead (-1 until something ends it).
class RecordedProcessEnd {
 public:
  RecordedProcessEnd();
  ~RecordedProcessEnd();
  RecordedProcessEnd(const RecordedProcessEnd&) = delete;
  RecordedProcessEnd& operator=(const RecordedProcessEnd&) = delete;
  int code() const;
  void reset();

 private:
  ProcessEnder previous_;
};

// Dispatches the thread's messages until the condition holds (at most five seconds).
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Dispatches what waits now; false once a quit message was taken.
bool Pump();
// A left click at the control's centre, as a user makes it, dispatched at once; false when that
// took a quit message.
bool Click(uikit::WindowImplBase& window, const uikit::Control* control);
bool Click(uikit::WindowImplBase& window, const std::string& name);
void PressKey(uikit::WindowImplBase& window, unsigned keysym);

}  // namespace ui_test
