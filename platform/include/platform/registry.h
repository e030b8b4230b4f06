// A persistent, hierarchical key/value store in place of the Windows registry.
//
// Two hives, each one file (see paths.h): HKEY_LOCAL_MACHINE (machine-wide, written by root,
// not world-writable) and HKEY_CURRENT_USER (per user, under the XDG config folder). Key paths use
// '\' between names and are case-insensitive; the case of the first writer is kept. A value is a
// REG_SZ (UTF-16 with its terminating zero, so byte limits behave as on Windows), a REG_MULTI_SZ
// or a REG_DWORD.
//
// Every change is one transaction: the hive file is locked exclusively (flock), read, changed,
// written to a temporary file, fsync'ed and renamed over the old one. Two processes changing the
// same hive at once lose nothing, and a crash mid-write leaves the old content. Readers need no
// lock: each open of the file sees one complete version. A hive file that cannot be parsed is
// treated as empty on read and is not overwritten by a write (the write fails with kRegErrorBadHive
// and a log line on stderr).
//
// Results are Windows error codes (0 success).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot : std::uint8_t { LocalMachine, CurrentUser };

// An open key: the hive it lives in and its normalised path. Values are read from the hive
// file at each query, so a key always sees other processes' committed changes.
struct RegKeyHandle {
  RegRoot root = RegRoot::LocalMachine;
  std::wstring path;
  std::uint32_t access = 0;
  bool open = false;
};
using HKEY = RegKeyHandle*;

// Predefined roots, usable wherever an open key is expected.
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CURRENT_USER;

// Access rights (a subset of Windows' values and meanings).
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_WOW64_32KEY = 0x0200;  // accepted; there is one view
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

inline constexpr long kRegSuccess = 0;        // ERROR_SUCCESS
inline constexpr long kRegFileNotFound = 2;   // ERROR_FILE_NOT_FOUND: no such key or value
inline constexpr long kRegAccessDenied = 5;   // ERROR_ACCESS_DENIED: access mode or file rights
inline constexpr long kRegInvalidHandle = 6;  // ERROR_INVALID_HANDLE
inline constexpr long kRegWriteFault = 29;    // ERROR_WRITE_FAULT: the hive could not be written
inline constexpr long kRegInvalidParameter = 87;
inline constexpr long kRegMoreData = 234;       // ERROR_MORE_DATA: buffer too small
inline constexpr long kRegErrorBadHive = 1009;  // ERROR_BADDB: hive file unreadable

// Creates the key (and missing parents) or opens it. *disposition (optional): 1 created, 2 opened.
long RegCreateKeyExW(HKEY parent, const std::wstring& subKey, std::uint32_t access, HKEY* result,
                     std::uint32_t* disposition = nullptr);
long RegOpenKeyExW(HKEY parent, const std::wstring& subKey, std::uint32_t access, HKEY* result);
// Windows semantics: with data null, *size receives the needed size; with a buffer too small,
// kRegMoreData and *size the needed size. REG_SZ data is UTF-16LE bytes with the terminating zero.
long RegQueryValueExW(HKEY key, const std::wstring& valueName, std::uint32_t* type, void* data,
                      std::uint32_t* size);
long RegSetValueExW(HKEY key, const std::wstring& valueName, std::uint32_t type, const void* data,
                    std::uint32_t size);
long RegDeleteValueW(HKEY key, const std::wstring& valueName);
// Deletes a key with its values and sub-keys (an empty subKey empties parent instead). Needs
// KEY_SET_VALUE on parent.
long RegDeleteTreeW(HKEY parent, const std::wstring& subKey);
long RegEnumKeyNames(HKEY key, std::vector<std::wstring>* names);
long RegCloseKey(HKEY key);

// Convenience forms over the above.
long RegSetString(HKEY key, const std::wstring& valueName, const std::wstring& text);
long RegGetString(HKEY key, const std::wstring& valueName, std::wstring* text);
long RegSetDword(HKEY key, const std::wstring& valueName, std::uint32_t value);
long RegGetDword(HKEY key, const std::wstring& valueName, std::uint32_t* value);
// Read-modify-write of a REG_SZ value in one transaction, so concurrent updaters (other threads
// or processes) neither lose an update nor both create a value: update receives the current text
// (null when the value is absent or not a string) and returns the text to store.
long RegUpdateString(HKEY key, const std::wstring& valueName,
                     const std::function<std::wstring(const std::wstring* current)>& update);

// Runs work with HKEY_CURRENT_USER meaning the hive of the user who started the installer
// (FindInvokingUser, user_session.h): the one in their home (UserHivePathIn), which the product
// they run reads, reached with their file rights (RunWithFileRightsOf), so the hive stays theirs
// and nothing of theirs can lead root's write elsewhere. Keys of that hive must be opened and
// closed inside work. Without an invoking user work runs as it is, on this process's own hive.
// Answers work's result, or kRegAccessDenied when the user is named but unknown or their
// identity cannot be taken.
long RunInInvokingUserHive(const std::function<long()>& work);

// Hive file codec, exposed for the fuzzer and tests. Parse returns false for anything that is not
// a complete, well-formed hive.
struct RegValue {
  std::wstring name;
  std::uint32_t type = REG_SZ;
  std::vector<std::uint8_t> data;
};
struct RegKeyNode {
  std::wstring name;
  std::vector<RegValue> values;
  std::vector<RegKeyNode> subKeys;
};
bool ParseHive(const std::string& bytes, RegKeyNode* root);
std::string SerializeHive(const RegKeyNode& root);
// Wraps an encoded root key node in the file's header and checksum (SerializeHive's framing),
// so the fuzzer can reach the node reader past the checksum.
std::string FrameHivePayload(const std::string& payload);

}  // namespace platform
