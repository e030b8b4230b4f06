// Opening a web page in the user's browser, in place of ShellExecute's "open" verb.
#pragma once

#include <string>

namespace platform {

// Hands an http or https address to xdg-open (found in this process's PATH), started as the
// invoking user and reaped in the background. Other schemes, blanks and control characters are
// refused: the address comes from the server and must not open local files or other handlers.
// 0 when xdg-open was started; kErrorInvalidParameter for a refused address, else the error of
// CreateProcess (kErrorFileNotFound without xdg-open).
long ShellOpenUrl(const std::wstring& url);

}  // namespace platform
