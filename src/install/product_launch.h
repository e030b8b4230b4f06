// Starting the installed product at the end of an installation.
#pragma once

#include <string>

// Starts the program of a Windows-style command text (in practice the product's path in double
// quotes) in the folder of that path, as the user who started the installer (PKEXEC_UID or
// SUDO_UID when the installer runs as root), never as root; the child is reaped when it ends.
// 0 when the process was created; -1 with a log line and the "StartWindowError" event when not.
int StartTargetMainExe(const std::wstring& commandText);

// Opens a web address in the invoking user's browser, like a shell "open" (http and https only).
// 0 when the browser was started, -1 when not.
int OpenAddress(const std::wstring& address);
