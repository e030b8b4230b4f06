// Asking the user for a folder, in place of the shell's folder browser.
//
// The desktop's own picker is used when there is one: the XDG desktop portal's FileChooser in
// folder mode on the session bus, else zenity or kdialog started as the invoking user. When
// none can be shown the answer is Unavailable and the caller offers a dialog of its own.
//
// A process acting as root for another user does not ask the portal: that user's session bus
// admits only its owner, and portals refuse callers whose process they cannot inspect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class FolderPickResult : std::uint8_t { Chosen, Cancelled, Unavailable };

struct FolderPickerOptions {
  std::wstring startFolder;        // shown first where the picker supports it; may be empty
  std::uint64_t parentWindow = 0;  // X11 window the picker belongs to; 0: none
  // The session bus the portal is looked for on; empty: DBUS_SESSION_BUS_ADDRESS.
  std::string sessionBusAddress;
  // How long the portal may take to take the request (it may first have to be started); the
  // user's choice itself has no time limit.
  std::chrono::milliseconds portalAnswerTimeout{10000};
  // Called about every 50 ms while a picker is open, so the caller can keep its windows
  // painted (it should disable them meanwhile).
  std::function<void()> whileWaiting;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Chosen: *folder is the absolute path the user chose.
  virtual FolderPickResult Pick(const FolderPickerOptions& options, std::wstring* folder) = 0;
};

// The desktop's pickers in the order above. A picker that fails (no portal, the portal refuses
// or leaves, a program that cannot start or ends with an error) passes to the next; a chosen
// path that is not absolute or holds control characters counts as cancelled. zenity and kdialog
// are only tried with a display to show on and are found in this process's PATH.
std::unique_ptr<FolderPicker> MakeDesktopFolderPicker();

}  // namespace platform
