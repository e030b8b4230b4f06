/*
 * Starts a program or opens a web address and reduces the outcome to 0 or -1. The program start
 * derives the working folder from the command text, asks for the invoking user's rights, and logs
 * and reports a failure with its error code.
 */
#include "install/product_launch.h"

#include "diaglog/diagnostic_log.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"

namespace {

long StartAsInvokingUser(const std::wstring& commandLine, const std::wstring& folder) {
  platform::ProcessStartInfo info;
  info.commandLine = commandLine;
  info.workingFolder = folder;
  info.runAs = platform::RunAs::InvokingUser;
  platform::Process process;  // reaped in the background once it ends
  return platform::CreateProcess(info, &process);
}

}  // namespace

int StartTargetMainExe(const std::wstring& commandText) {
  // For a quoted path: the executable's folder, with its separator.
  std::wstring folder;
  const auto lastSeparator = commandText.rfind(platform::kPathSeparator);
  // Position 0 is the opening quote, so the copy starts at 1: in "/opt/App/app" with its quotes
  // the last separator is at 9, and nine characters from 1 give /opt/App/.
  if (lastSeparator != std::wstring::npos && lastSeparator >= 1)
    folder = commandText.substr(1, lastSeparator);
  const long error = StartAsInvokingUser(commandText, folder);
  if (error == 0) return 0;
  LOG(INFO) << platform::Sprintf("CreateProcess failed (%ld)", error);
  UsageEvents().reportEvent("Other", "StartWindowError", std::to_string(error), false);
  return -1;
}

int OpenAddress(const std::wstring& address) {
  return platform::ShellOpenUrl(address) == 0 ? 0 : -1;
}
