// System locations and path helpers.
//
// Every system location below can be redirected under one folder by setting the environment
// variable LUMAREST_SYSTEM_ROOT (tests and the demo do; the installer never does). It is a
// setting (settings.h): an elevated process ignores it, as it ignores TMPDIR.
//   machine registry hive  /var/lib/lumarest/registry/machine.hive  -> $ROOT/var/lib/...
//   user registry hive     $XDG_CONFIG_HOME/lumarest/registry/user.hive -> $ROOT/home/config/...
//   program files folder   /opt                                    -> $ROOT/opt
//   temporary folder, root /var/lib/lumarest/tmp (private, 0700)   -> $ROOT/var/lib/lumarest/tmp
//   temporary folder, else /tmp                                    -> $ROOT/tmp
// A TMPDIR setting names the temporary folder instead.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr const char* kSystemRootVariable = "LUMAREST_SYSTEM_ROOT";

// The redirection root, or empty when LUMAREST_SYSTEM_ROOT is unset.
std::string SystemRoot();

// Absolute, without "." or ".." parts and with the trailing separator ("/tmp/"). Root's is
// made private to root at each call (empty, with a line on stderr, when that is refused).
std::wstring GetTempFolder();
std::wstring GetProgramFilesFolder();  // "/opt", no trailing separator
std::wstring GetExecutablePath();      // of the running process
std::wstring GetExecutableFolder();    // without trailing separator

std::string MachineDataFolder();  // "/var/lib/lumarest": root's own state, not world-writable
std::string MachineHivePath();
std::string UserHivePath();
// The user hive another user's programs read: in that user's home (<home>/.config/...), under a
// redirected system root in $ROOT<home>/.config/...
std::string UserHivePathIn(const std::string& home);

// File-system names of wide paths and back, in the locale's charset (see text.h).
std::string ToNativePath(const std::wstring& path);
std::wstring FromNativePath(const std::string& path);

// Replaces '\' and '/' by the native separator.
std::wstring NormalizeSeparators(std::wstring path);

bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// Creates the folder and its missing parents; true when it exists afterwards. For folders other
// users may reach; a folder this process fills with files it trusts is EnsurePrivateDirectory's.
bool CreateDirectories(const std::wstring& path);

// Makes dir a folder that no other user can change, or checks that an existing one is. Missing
// parents are created normally; dir itself is created by the running user with mode 0700. An
// existing dir is accepted only when it is a real folder (not a symbolic link), owned by the
// running user and not writable by group or others. Every folder above it must belong to root or
// the running user and be writable by no one else unless sticky (as /tmp is), and a symbolic link
// on the way must belong to root or the running user: otherwise another user could swap dir for
// one of their own after the check. False with the reason in why (for the caller's log line).
bool EnsurePrivateDirectory(const std::filesystem::path& dir, std::string& why);

// Opens path only when it is a regular file with one name, never through a symbolic link at its
// last component, and not inheritable by child processes: for files in a private folder and
// files another user may have prepared (a link there would redirect the write, a FIFO would
// block it). flags are open(2)'s; O_CREAT | O_EXCL asks for a new file. O_TRUNC truncates only
// after the checks. -1 with errno set on failure: ELOOP for a symbolic link, EINVAL for anything
// that is not a regular file with one name.
int OpenNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0600);
// The same as a stdio stream. mode as fopen's: "r", "w", "a", each optionally followed by "+",
// "b", "x" (the file must be new) and "e" (always implied). Null with errno set on failure.
std::FILE* OpenNoFollowStream(const std::filesystem::path& path, const char* mode);

}  // namespace platform
