// Running the downloaded product setup: its signature check, its silent command line and the
// wait for it while the progress bar creeps from 91 to 99.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/elf_version.h"
#include "platform/signature.h"
#include "privileged/setup_run.h"

class InstallProgressDisplay;

// The downloaded setup, opened once without following a link: its signature and version are
// read from this descriptor and the setup is started from it, so nothing can swap the file
// between the check and the start, whatever the rights on its folder.
class SetupFile {
 public:
  explicit SetupFile(const std::wstring& path);
  ~SetupFile();
  SetupFile(const SetupFile&) = delete;
  SetupFile& operator=(const SetupFile&) = delete;

  // False when the path names no regular file that could be opened (a link, say): nothing then
  // passes and nothing is started.
  bool valid() const { return fd_ >= 0; }
  // Not valid because nothing has the name.
  bool missing() const { return missing_; }
  int fd() const { return fd_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  int fd_ = -1;
  bool missing_ = false;
};

// Who may sign the setups this build runs: the maker's code-signing CA certificates and the
// publisher, both build settings.
platform::SigningPolicy SetupSigningPolicy();

// Checks the setup's appended code signature against the policy and logs the outcome; true when
// it is trusted. A policy naming no CA refuses every setup, with a log line saying so.
bool VerifyEmbeddedSignature(const SetupFile& setup, const platform::SigningPolicy& policy);
// Whether a setup stamped with setupVersion may replace the configured Software_version: it
// carries a stamp and is not older. Logs which versions met.
bool IsSetupVersionAccepted(const std::optional<platform::FileVersion>& setupVersion,
                            const std::wstring& softwareVersion);
// The whole check of a downloaded setup: signature, then version stamp (refusing rollbacks).
bool VerifySetup(const SetupFile& setup, const std::wstring& softwareVersion,
                 const platform::SigningPolicy& policy);

// Sets the owner's execute bit of a setup that passed its checks; until then it cannot be run.
// False when the file cannot be changed.
bool MakeExecutable(const SetupFile& setup);

struct SilentInstall {
  std::wstring downloadPath;  // the setup's path; its log goes beside it
  std::wstring installDir;
  std::wstring softwareName;
  std::int32_t languageIndex = 0;
  std::int32_t downloaderId = 0;
  bool retried = false;
  InstallProgressDisplay* display = nullptr;  // may be null
  InstallerWaitSettings wait;
};

// The setup's command line for the installation, its log named at the given time.
std::wstring SetupCommandLine(const SilentInstall& install, const platform::LocalTime& time);

enum class InstallerRun : std::uint8_t { Finished, TimedOut };

// Runs the setup open in setup as this process's user (root) with the silent switches and waits
// for it. A setup that cannot be started, or whose command line would not fit, ends at once as
// TimedOut; one still running at the time-out is left running and reaped in the background when
// it ends. The setup's exit code is not read.
InstallerRun RunSilentInstaller(const SetupFile& setup, const SilentInstall& install);
