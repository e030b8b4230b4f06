// A window of the test skin that records what reaches its hooks.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "uikit/window.h"

namespace uikit_test {

// Turns what reaches the window's hooks into an ordered list of strings, such as "click:ok_btn" or
// "key:27", for a test to compare. HandleMessage counts two timers, then runs the test's
// callbacks, then falls back to WindowImplBase. The list has its own lock, so threads may record
// and read it at once.
class TestWindow : public uikit::WindowImplBase {
 public:
  explicit TestWindow(std::string className = "UIKIT_TEST_Frame", std::string file = "main.xml")
      : className_(std::move(className)), file_(std::move(file)) {}

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Record(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::atomic<int> timer7{0}, timer8{0};
  std::atomic<bool> finalMessage{false};
  std::function<void(unsigned, std::uintptr_t)> onMessage;
  // The result for a message, when it gives one.
  std::function<std::optional<uikit::LRESULT>(unsigned, std::uintptr_t)> answer;

 protected:
  std::string GetWindowClassName() const override { return className_; }
  std::string GetSkinFile() override { return file_; }
  void InitWindow() override { Record("init"); }
  void OnClick(uikit::Notification& n) override {
    Record("click:" + n.sender->GetName());
    WindowImplBase::OnClick(n);
  }
  void Notify(uikit::Notification& n) override {
    // Other types pass on unrecorded. A notification without a sender is kept with an empty name,
    // as in "link:".
    if (n.type == "windowinit" || n.type == "selectchanged" || n.type == "itemselect" ||
        n.type == "link")
      Record(n.type + ":" + (n.sender ? n.sender->GetName() : ""));
    WindowImplBase::Notify(n);
  }
  bool ResponseDefaultKeyEvent(unsigned key) override {
    Record("key:" + std::to_string(key));
    return WindowImplBase::ResponseDefaultKeyEvent(key);
  }
  uikit::LRESULT OnSysCommand(unsigned, std::uintptr_t wParam, std::intptr_t,
                              bool& handled) override {
    Record("syscommand:" + std::to_string(wParam));
    // Leaves the command to its default handling, so a recorded minimize or close still takes
    // effect.
    handled = false;
    return 0;
  }
  uikit::LRESULT HandleMessage(unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam) override {
    // Counted before onMessage runs, so a callback that stops the timer at timer7 == 5 does so on
    // the fifth tick itself.
    if (message == uikit::WM_TIMER && wParam == 7) ++timer7;
    if (message == uikit::WM_TIMER && wParam == 8) ++timer8;
    if (onMessage) onMessage(message, wParam);
    // An empty optional falls through to the base class; a value ends the handling here.
    if (answer) {
      if (auto result = answer(message, wParam)) return *result;
    }
    return WindowImplBase::HandleMessage(message, wParam, lParam);
  }
  void OnFinalMessage(uikit::WindowHandle) override { finalMessage = true; }

 private:
  std::string className_;
  std::string file_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace uikit_test
