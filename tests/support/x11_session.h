// A private X display for tests that drive real windows: Xvfb on a free display number, a window
// manager when wanted, and the outside view a user has of windows: find by class, geometry, real
// clicks and keys through xdotool, and screenshots through window-grab.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

// Polls condition every 50 ms until it holds or timeoutMs passed; answers its last value.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Standard output of a short command (xdotool, xprop); empty when it printed nothing.
std::string RunTool(const std::vector<std::string>& argv, int timeoutMs = 10000);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Xvfb (one screen, 1024x768x24 unless said otherwise) started for the lifetime of the object;
// DISPLAY of this process points at it meanwhile (children inherit it) and is restored
// afterwards. Throws when Xvfb does not start.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::string& screen = "1024x768x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"
  // Starts openbox and waits until it manages the screen (needed for Alt+F4 and activation).
  void StartWindowManager();

 private:
  std::unique_ptr<ChildProcess> xvfb_, windowManager_;
  std::string name_, previous_;
  bool hadPrevious_ = false;
};

// The first visible top-level window of that X class ("" when there is none).
std::string FindWindow(const std::string& windowClass);
Geometry GeometryOf(const std::string& window);
// A real click (button 1) at a point given in window coordinates.
void ClickIn(const std::string& window, int x, int y);
// Real key presses in order, as xdotool names them ("Tab", "space", "alt+F4").
void PressKeys(const std::vector<std::string>& keys);
// Types the text into the focused window, character by character.
void TypeText(const std::string& text);

// Waits (up to timeoutMs) until a window of that class is mapped and painted; with picture given,
// saves what the screen shows of it there as PNG. windowGrab is the path of the window-grab tool.
bool WaitPainted(const std::string& windowGrab, const std::string& windowClass,
                 const std::string& picture = {}, int timeoutMs = 15000);

}  // namespace test_support
