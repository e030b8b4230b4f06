// System locations and path helpers.
//
// Every system location below can be redirected under one folder by setting the environment
// variable LUMAREST_SYSTEM_ROOT (tests and the demo do; the installer never does):
//   machine registry hive  /var/lib/lumarest/registry/machine.hive  -> $ROOT/var/lib/...
//   user registry hive     $XDG_CONFIG_HOME/lumarest/registry/user.hive -> $ROOT/home/config/...
//   program files folder   /opt                                    -> $ROOT/opt
//   temporary folder       $TMPDIR or /tmp (when TMPDIR is unset)  -> $ROOT/tmp
#pragma once

#include <string>

namespace platform {

inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr const char* kSystemRootVariable = "LUMAREST_SYSTEM_ROOT";

// The redirection root, or empty when LUMAREST_SYSTEM_ROOT is unset.
std::string SystemRoot();

// Absolute, without "." or ".." parts and with the trailing separator ("/tmp/").
std::wstring GetTempFolder();
std::wstring GetProgramFilesFolder();  // "/opt", no trailing separator
std::wstring GetExecutablePath();      // of the running process
std::wstring GetExecutableFolder();    // without trailing separator

std::string MachineHivePath();
std::string UserHivePath();

// File-system names of wide paths and back, in the locale's charset (see text.h).
std::string ToNativePath(const std::wstring& path);
std::wstring FromNativePath(const std::string& path);

// Replaces '\' and '/' by the native separator.
std::wstring NormalizeSeparators(std::wstring path);

bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateDirectories(const std::wstring& path);

}  // namespace platform
