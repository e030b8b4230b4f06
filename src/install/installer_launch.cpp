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
  std::string line;
  const bool accepted = IsSetupVersionAtLeast(setupVersion, ParseVersion(softwareVersion), &line);
  LOG(INFO) << line;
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
  const SetupWaitEnd end = WaitForSetup(running, install.wait, [&](int percent) {
    if (install.display) install.display->showInstallProgress(static_cast<float>(percent));
  });
  LOG(INFO) << end.line;
  return end.finished ? InstallerRun::Finished : InstallerRun::TimedOut;
}
