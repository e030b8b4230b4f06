// Running the downloaded product setup: its signature check, its silent command line and the
// wait for it while the progress bar creeps from 91 to 99.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

class InstallProgressDisplay;

// The /LANG value for a language index; Japanese is "jp" for the downloader ids 117-120 and
// 122-125, else "ja"; indexes outside the table give "en".
std::string installerLanguageCode(std::int32_t languageIndex, std::int32_t downloaderId);

// "<Software_name>_Setup_YYYYMMDDhhmmss.log"; the name is neutralised first, since the log is
// written into the shared temporary folder.
std::wstring InstallerLogName(const std::wstring& softwareName, const platform::LocalTime& time);

// " /VERYSILENT /SP- /NORESTART /DIR="<installDir>/" /LANG=<code>", then, when tempFolder is
// not empty, " /LOG="<tempFolder><logName>"". tempFolder ends with its separator.
std::wstring SilentCommandLine(const std::wstring& installDir, const std::string& languageCode,
                               const std::wstring& tempFolder, const std::wstring& logName);

// Checks the file's appended code signature and logs the outcome; true when it is trusted.
bool VerifyEmbeddedSignature(const std::wstring& path);
// The message logged for a trust status and the thread's last error after the check.
std::wstring SignatureMessage(std::int32_t status, std::int32_t lastError,
                              const std::wstring& path);

// Sets the owner's execute bit of a downloaded file that passed its signature check; until
// then it cannot be run. False when the file cannot be changed.
bool MakeExecutable(const std::wstring& path);

// How long the setup may run: passes of one wait and one pause each; the default is about eight
// minutes. LUMAREST_INSTALLER_WAIT_PASSES and LUMAREST_INSTALLER_PASS_MS (the wait and the pause
// of one pass) shorten it for tests and demonstrations.
struct InstallerWaitSettings {
  int passes = 241;
  std::uint32_t passMs = 1000;
  static InstallerWaitSettings FromEnvironment();
};

struct SilentInstall {
  std::wstring downloadPath;
  std::wstring installDir;
  std::wstring softwareName;
  std::int32_t languageIndex = 0;
  std::int32_t downloaderId = 0;
  bool retried = false;
  InstallProgressDisplay* display = nullptr;  // may be null
  InstallerWaitSettings wait;
};

enum class InstallerRun : std::uint8_t { Finished, TimedOut };

// Runs the setup as this process's user (root) with the silent switches and waits for it. A
// setup that cannot be started ends at once as TimedOut; one still running at the time-out is
// left running and reaped in the background when it ends. The setup's exit code is not read.
InstallerRun RunSilentInstaller(const SilentInstall& install);
