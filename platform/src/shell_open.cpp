/*
 * Opens a web address in the invoking user's browser through xdg-open. The address must pass the
 * scheme, length and character checks before a program is looked up or started.
 */
#include "platform/shell_open.h"

#include <cwctype>

#include "platform/command_line.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr std::size_t kMaxUrlLength = 8192;

// Only the text is lowercased, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::wstring& text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
  return true;
}

bool IsWebAddress(const std::wstring& url) {
  if (url.size() > kMaxUrlLength) return false;
  const std::size_t schemeLength = StartsWithNoCase(url, L"https://")  ? 8
                                   : StartsWithNoCase(url, L"http://") ? 7
                                                                       : 0;
  if (schemeLength == 0 || url.size() == schemeLength) return false;
  for (const wchar_t c : url)
    if (c <= L' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

long ShellOpenUrl(const std::wstring& url) {
  if (!IsWebAddress(url)) return kErrorInvalidParameter;
  ProcessStartInfo info;
  info.applicationPath = FindProgramOnPath(L"xdg-open");
  if (info.applicationPath.empty()) return kErrorFileNotFound;
  info.runAs = RunAs::InvokingUser;
  BuildCommandLine({L"xdg-open", url}, &info.commandLine);
  Process process;  // dropped at once: the background reaper waits for it
  return CreateProcess(info, &process);
}

}  // namespace platform
