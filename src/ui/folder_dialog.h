// The installer's own folder dialog, for desktops without a folder picker: the folders of the
// current folder as a list (a click opens one), an edit holding the current folder, Up, OK and
// Cancel.
#pragma once

#include <string>

#include "uikit/window.h"

// Modal on the calling thread, owned by owner. True with the absolute folder in *folder when
// the user confirmed one; false when cancelled or the dialog cannot be made.
bool ChooseFolderWithToolkit(uikit::WindowHandle owner, const std::wstring& startFolder,
                             std::wstring* folder);

// The window class of the dialog (FindWindow, tests).
inline constexpr char kFolderDialogClass[] = "LUMAREST_FolderDialog";
