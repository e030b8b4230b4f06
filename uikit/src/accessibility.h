// The accessibility bridge (internal): the windows and their controls on the AT-SPI bus, and the
// events controls and windows raise for assistive technologies such as screen readers.
//
// The bridge speaks AT-SPI itself over GDBus, on a thread of its own; the hooks below may be
// called from any thread, with or without a window's lock held, and never wait for that thread.
// They do nothing until the bridge is connected to an accessibility bus.
#pragma once

#include <atomic>
#include <string>

#include "uikit/control.h"

namespace uikit {
class WindowImplBase;
}

namespace uikit::detail {

// States whose changes are announced.
enum class AccessibleState {
  Enabled,
  Visible,
  Showing,
  Focused,
  Checked,
  Selected,
  Expanded,
  Active
};

extern std::atomic<bool> g_accessibilityConnected;
inline bool AccessibilityConnected() {
  return g_accessibilityConnected.load(std::memory_order_relaxed);
}

// Starts the bridge once per process (not when NO_AT_BRIDGE=1): its thread looks for the
// accessibility bus and, when there is one, registers the application with the AT-SPI registry.
void StartAccessibilityBridge();

// Whether a bus address another program published names one local socket and nothing else
// ("unix:path=..." or "unix:abstract=...", with its guid): any X client can publish one, and a
// list of addresses, another transport or "autolaunch:" would have the bridge start programs or
// connect where that client chooses.
bool IsLocalSocketBusAddress(const std::string& address);

// A window joins the tree when created and leaves it when destroyed; leaving waits until no
// request of an assistive technology is reading it.
void AccessibleWindowOpened(WindowImplBase& window);
void AccessibleWindowClosed(WindowImplBase& window);
// Shown and hidden, activated and deactivated (window:activate, state showing and active).
void AccessibleWindowShown(const WindowImplBase& window, bool shown);

void AccessibleStateChanged(const Control& control, AccessibleState state, bool on);
void AccessibleNameChanged(const Control& control);
void AccessibleValueChanged(const Control& control, int value);
void AccessibleFocusMoved(const Control* from, const Control* to);
// A child became visible (added) or hidden (removed) for assistive technologies.
void AccessibleChildrenChanged(const Control& parent, const Control& child, bool added);

}  // namespace uikit::detail
