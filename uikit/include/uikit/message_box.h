// The plain message box: a small window of this toolkit built in code, not from a skin.
#pragma once

#include <string>

namespace uikit {

class WindowImplBase;

// The window class of the plain message box (for FindWindow and the X window class).
inline constexpr char kPlainMessageBoxClass[] = "UIKIT_PlainMessageBox";

// Shows the text wrapped in a small centred box with one OK button and an empty title, modal
// on the calling thread and owned by no window. Returns 1 (OK) once OK, Enter, Escape or the
// window's close is used; 0 when the box cannot be made.
int ShowPlainMessageBox(const std::string& text);
int ShowPlainMessageBox(const std::wstring& text);

// Tests watch plain boxes as they open: called on the box's thread with the box and its text,
// before its modal loop runs. Null removes it; returns the previous observer.
using PlainMessageBoxObserver = void (*)(WindowImplBase& box, const std::string& text);
PlainMessageBoxObserver SetPlainMessageBoxObserver(PlainMessageBoxObserver observer);

}  // namespace uikit
