// The pieces of running a product setup that root checks for itself: the silent command line,
// what the signature check answers, which versions may be installed, and the bounded wait.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/elf_version.h"
#include "platform/process.h"

// The name itself when it is a plain file name; otherwise every "/", "\", quotation mark, NUL
// and control character becomes "_", and a name that is empty, "." or ".." afterwards becomes
// "_". (A quotation mark would end the quoted folder or log file of the setup's command line.)
std::wstring SafePathComponent(const std::wstring& name);

// The /LANG value for a language index; Japanese is "jp" for the downloader ids 117-120 and
// 122-125, else "ja"; indexes outside the table give "en".
std::string installerLanguageCode(std::int32_t languageIndex, std::int32_t downloaderId);
// How many languages the installer offers (language indexes 0 to kLanguageCount - 1).
inline constexpr std::int32_t kLanguageCount = 17;

// "<Software_name>_Setup_YYYYMMDDhhmmss.log"; the name is neutralised first, since the log is
// written into a temporary folder.
std::wstring InstallerLogName(const std::wstring& softwareName, const platform::LocalTime& time);

// " /VERYSILENT /SP- /NORESTART /DIR="<installDir>/" /LANG=<code>", then, when tempFolder is
// not empty, " /LOG="<tempFolder><logName>"". tempFolder ends with its separator. Never cut: a
// line that does not fit kSetupCommandLineCapacity is refused, not given to the setup.
std::wstring SilentCommandLine(const std::wstring& installDir, const std::string& languageCode,
                               const std::wstring& tempFolder, const std::wstring& logName);
// Longest command line the setup receives, terminating zero included.
inline constexpr std::size_t kSetupCommandLineCapacity = 1024;

// The message logged for a trust status and the thread's last error after the check.
std::wstring SignatureMessage(std::int32_t status, std::int32_t lastError,
                              const std::wstring& path);

// Four numbers of a dotted version text: each piece read as a decimal up to its first
// non-digit, missing pieces 0, pieces after the fourth ignored.
std::array<std::uint32_t, 4> ParseVersion(const std::wstring& text);
// Whether a setup stamped with setupVersion may replace the product at version floor: it carries
// a stamp and is not older. *line is the log line that says which versions met.
bool IsSetupVersionAtLeast(const std::optional<platform::FileVersion>& setupVersion,
                           const std::array<std::uint32_t, 4>& floor, std::string* line);

// How long the setup may run: passes of one wait and one pause each; the default is about eight
// minutes. LUMAREST_INSTALLER_WAIT_PASSES and LUMAREST_INSTALLER_PASS_MS (the wait and the pause
// of one pass) shorten it for tests and demonstrations.
struct InstallerWaitSettings {
  int passes = 241;
  std::uint32_t passMs = 1000;
  static InstallerWaitSettings FromEnvironment();
};

struct SetupWaitEnd {
  bool finished = false;  // the setup ended (else the time ran out and it is left running)
  int passes = 0;         // passes waited
  std::string line;       // the log line that says so
};
// Waits for the started setup, calling afterPass(percent) after each pass it is still running,
// with the progress creeping from 91 towards 99.
SetupWaitEnd WaitForSetup(platform::Process& setup, const InstallerWaitSettings& wait,
                          const std::function<void(int percent)>& afterPass);
