#include "install/installer_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "diaglog/diagnostic_log.h"
#include "download/progress_display.h"
#include "install/preinstall_checks.h"
#include "install/work_files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "setup_trust.h"
#include "telemetry/usage_events.h"

namespace {

constexpr std::size_t kLogNameCapacity = 260;

std::string VersionText(const std::array<std::uint32_t, 4>& parts) {
  return platform::Sprintf("%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
}

long EnvironmentNumber(const char* name, long fallback, long lowest) {
  const std::string text = platform::EnvironmentSetting(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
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
  return line;
}

SetupFile::SetupFile(const std::wstring& path) : path_(path) {
  // No link followed, and no FIFO or device to hang on: a regular file only.
  fd_ = open(platform::ToNativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    missing_ = errno == ENOENT;
    return;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd_);
    fd_ = -1;
  }
}

SetupFile::~SetupFile() {
  if (fd_ >= 0) close(fd_);
}

platform::SigningPolicy SetupSigningPolicy() {
  return {build_settings::kSetupSigningCa, build_settings::kSetupPublisher};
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

bool VerifyEmbeddedSignature(const SetupFile& setup, const platform::SigningPolicy& policy) {
  if (policy.anchorsPem.empty())
    LOG(INFO) << " No maker code-signing CA is built in: every setup is refused";
  if (policy.publisher.empty())
    LOG(INFO) << " No setup publisher is built in: every setup is refused";
  using platform::kHresultFileNotFound, platform::kHresultReadFault;
  const std::int32_t openError = setup.missing() ? kHresultFileNotFound : kHresultReadFault;
  const platform::TrustResult result = setup.valid()
                                           ? platform::VerifyFileSignature(setup.fd(), policy)
                                           : platform::TrustResult{openError, openError};
  LOG(INFO) << " VerifyEmbeddedSignature result is " << result.status << ", "
            << OutsideText(SignatureMessage(result.status, result.lastError, setup.path()));
  return result.status == 0;
}

bool IsSetupVersionAccepted(const std::optional<platform::FileVersion>& setupVersion,
                            const std::wstring& softwareVersion) {
  const std::array<std::uint32_t, 4> configured = ParseVersion(softwareVersion);
  if (!setupVersion) {
    LOG(INFO) << " Setup carries no version stamp, Software_version " << VersionText(configured)
              << ": refused";
    return false;
  }
  const std::array<std::uint32_t, 4> stamped = {(*setupVersion)[0], (*setupVersion)[1],
                                                (*setupVersion)[2], (*setupVersion)[3]};
  const bool accepted = stamped >= configured;
  LOG(INFO) << " Setup version " << VersionText(stamped)
            << (accepted ? " meets Software_version " : " is older than Software_version ")
            << VersionText(configured) << (accepted ? "" : ": refused");
  return accepted;
}

bool VerifySetup(const SetupFile& setup, const std::wstring& softwareVersion,
                 const platform::SigningPolicy& policy) {
  // The stamp of an unsigned file proves nothing, so it is read only after the signature passed.
  return VerifyEmbeddedSignature(setup, policy) &&
         IsSetupVersionAccepted(platform::ReadElfFileVersion(setup.fd()), softwareVersion);
}

bool MakeExecutable(const SetupFile& setup) {
  return setup.valid() && fchmod(setup.fd(), S_IRUSR | S_IWUSR | S_IXUSR) == 0;
}

InstallerWaitSettings InstallerWaitSettings::FromEnvironment() {
  InstallerWaitSettings settings;
  settings.passes =
      static_cast<int>(EnvironmentNumber("LUMAREST_INSTALLER_WAIT_PASSES", settings.passes, 1));
  settings.passMs = static_cast<std::uint32_t>(
      EnvironmentNumber("LUMAREST_INSTALLER_PASS_MS", settings.passMs, 1));
  return settings;
}

std::wstring SetupCommandLine(const SilentInstall& install, const platform::LocalTime& time) {
  // The setup's log goes beside the download, in the work folder only this user can write: a
  // fixed name in the shared temporary folder could be a planted link that root then writes.
  std::wstring logFolder = install.downloadPath;
  logFolder.erase(logFolder.rfind(platform::kPathSeparator) + 1);
  return SilentCommandLine(install.installDir,
                           installerLanguageCode(install.languageIndex, install.downloaderId),
                           logFolder, InstallerLogName(install.softwareName, time));
}

InstallerRun RunSilentInstaller(const SetupFile& setup, const SilentInstall& install) {
  const std::wstring commandLine = SetupCommandLine(install, platform::GetLocalTime());
  LOG(INFO) << " [Download File Path]: " << OutsideText(install.downloadPath);
  LOG(INFO) << " [Start Install CmdLine]: " << OutsideText(commandLine);
  UsageEvents().reportEvent("Download", "5.ProgramInstall", install.retried ? "Retry" : "First",
                            false);
  // Cut, the line would lose its closing quotation mark and the switches after the folder.
  if (commandLine.size() >= kSetupCommandLineCapacity) {
    LOG(INFO) << platform::Sprintf(
        " Setup command line of %zu characters passes the limit of %zu: not started",
        commandLine.size(), kSetupCommandLineCapacity - 1);
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << 0;
    return InstallerRun::TimedOut;
  }

  platform::ProcessStartInfo info;
  info.programFd = setup.fd();
  info.commandLine = commandLine;
  platform::Process running;  // reaped here when it ends, in the background when left running
  const long error = platform::CreateProcess(info, &running);
  if (error != 0) {
    LOG(INFO) << platform::Sprintf(" Setup could not be started (%ld)", error);
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << 0;
    return InstallerRun::TimedOut;
  }
  int passes = 0;
  float creep = 0;
  const int lastPass = install.wait.passes - 1;
  while (true) {
    if (running.wait(static_cast<int>(install.wait.passMs)) == platform::ExitWait::Exited) {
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
