#include "install/installer_launch.h"

#include <sys/stat.h>

#include <cstdlib>

#include "diaglog/diagnostic_log.h"
#include "download/progress_display.h"
#include "install/work_files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"

namespace {

// Longest command line the setup receives, terminating zero included.
constexpr std::size_t kCommandLineCapacity = 1024;
constexpr std::size_t kLogNameCapacity = 260;

long EnvironmentNumber(const char* name, long fallback, long lowest) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= lowest ? value : fallback;
}

}  // namespace

std::string installerLanguageCode(std::int32_t languageIndex, std::int32_t downloaderId) {
  static const char* const kCodes[] = {"en", "ja",   "zhcn", "es", "de", "fr", "ru", "pt", "ar",
                                       "it", "zhtw", "ko",   "nl", "id", "tr", "hi", "th"};
  if (languageIndex == 1) {
    const bool jp = (downloaderId >= 117 && downloaderId <= 120) ||
                    (downloaderId >= 122 && downloaderId <= 125);
    return jp ? "jp" : "ja";
  }
  if (languageIndex < 0 || languageIndex >= static_cast<std::int32_t>(std::size(kCodes)))
    return "en";
  return kCodes[languageIndex];
}

std::wstring InstallerLogName(const std::wstring& softwareName, const platform::LocalTime& time) {
  std::wstring name = platform::WSprintf(L"%ls_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log",
                                         SafePathComponent(softwareName).c_str(), time.year,
                                         time.month, time.day, time.hour, time.minute, time.second);
  if (name.size() >= kLogNameCapacity) name.resize(kLogNameCapacity - 1);
  return name;
}

std::wstring SilentCommandLine(const std::wstring& installDir, const std::string& languageCode,
                               const std::wstring& tempFolder, const std::wstring& logName) {
  std::wstring line = L" /VERYSILENT /SP- /NORESTART /DIR=\"" + installDir +
                      platform::kPathSeparator + L"\" /LANG=" + platform::FromUtf8(languageCode);
  if (!tempFolder.empty()) line += L" /LOG=\"" + tempFolder + logName + L"\"";
  if (line.size() >= kCommandLineCapacity) line.resize(kCommandLineCapacity - 1);
  return line;
}

std::wstring SignatureMessage(std::int32_t status, std::int32_t lastError,
                              const std::wstring& path) {
  using namespace platform;
  std::wstring message;
  if (status == 0) {
    message = L"The file \"" + path + L"\" is signed and the signature was verified.";
  } else if (status == TRUST_E_NOSIGNATURE) {
    if (lastError == TRUST_E_NOSIGNATURE || lastError == TRUST_E_SUBJECT_FORM_UNKNOWN ||
        lastError == TRUST_E_PROVIDER_UNKNOWN)
      message = L"The file \"" + path + L"\" is not signed.";
    else
      message = L"An unknown error occurred trying to verify the signature of the \"" + path +
                L"\" file.";
  } else if (status == TRUST_E_EXPLICIT_DISTRUST) {
    message = L"The signature is present, but specifically disallowed.";
  } else if (status == TRUST_E_SUBJECT_NOT_TRUSTED) {
    message = L"The signature is present, but not trusted.";
  } else if (status == CRYPT_E_SECURITY_SETTINGS) {
    message =
        L"CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't "
        L"explicitly trusted by the admin and admin policy has disabled user trust. No signature, "
        L"publisher or timestamp errors.";
  } else {
    message = WSprintf(L"Error is: 0x%x.", static_cast<unsigned>(status));
  }
  if (message.size() > 255) message.resize(255);
  return message;
}

bool VerifyEmbeddedSignature(const std::wstring& path) {
  const platform::TrustResult result = platform::VerifyFileSignature(path);
  LOG(INFO) << " VerifyEmbeddedSignature result is " << result.status << ", "
            << OutsideText(SignatureMessage(result.status, result.lastError, path));
  return result.status == 0;
}

bool MakeExecutable(const std::wstring& path) {
  return chmod(platform::ToNativePath(path).c_str(), S_IRUSR | S_IWUSR | S_IXUSR) == 0;
}

InstallerWaitSettings InstallerWaitSettings::FromEnvironment() {
  InstallerWaitSettings settings;
  settings.passes =
      static_cast<int>(EnvironmentNumber("LUMAREST_INSTALLER_WAIT_PASSES", settings.passes, 1));
  settings.passMs = static_cast<std::uint32_t>(
      EnvironmentNumber("LUMAREST_INSTALLER_PASS_MS", settings.passMs, 1));
  return settings;
}

InstallerRun RunSilentInstaller(const SilentInstall& install) {
  // The setup's log goes beside the download, in the work folder only this user can write: a
  // fixed name in the shared temporary folder could be a planted link that root then writes.
  std::wstring logFolder = install.downloadPath;
  logFolder.erase(logFolder.rfind(platform::kPathSeparator) + 1);
  const std::wstring commandLine = SilentCommandLine(
      install.installDir, installerLanguageCode(install.languageIndex, install.downloaderId),
      logFolder, InstallerLogName(install.softwareName, platform::GetLocalTime()));
  LOG(INFO) << " [Download File Path]: " << OutsideText(install.downloadPath);
  LOG(INFO) << " [Start Install CmdLine]: " << OutsideText(commandLine);
  UsageEvents().reportEvent("Download", "5.ProgramInstall", install.retried ? "Retry" : "First",
                            false);

  platform::ProcessStartInfo info;
  info.applicationPath = install.downloadPath;
  info.commandLine = commandLine;
  platform::Process setup;  // reaped here when it ends, in the background when left running
  const long error = platform::CreateProcess(info, &setup);
  if (error != 0) {
    LOG(INFO) << platform::Sprintf(" Setup could not be started (%ld)", error);
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << 0;
    return InstallerRun::TimedOut;
  }
  int passes = 0;
  float creep = 0;
  const int lastPass = install.wait.passes - 1;
  while (true) {
    if (setup.wait(static_cast<int>(install.wait.passMs)) == platform::WaitResult::Exited) {
      LOG(INFO) << " Cmd Finished, nWaitSeconds: " << passes;
      return InstallerRun::Finished;
    }
    if (passes > lastPass) break;
    creep += creep < 9 ? 1.0f : (10 - creep) / 10;
    const int percent = static_cast<int>(creep + 90);
    if (install.display) install.display->showInstallProgress(static_cast<float>(percent));
    platform::SleepMs(install.wait.passMs);
    ++passes;
  }
  LOG(INFO) << " Cmd nWaitSeconds timed out: " << passes;
  return InstallerRun::TimedOut;
}
