/*
 * Holds the steps around running a setup: building its command line and log name, wording the
 * signature result, comparing versions and waiting for its end. The functions share no state; each
 * works from its arguments, apart from the wait settings, which are read from the environment.
 * InstallerLogName passes the software name through SafePathComponent, and its result is meant for
 * SilentCommandLine, which quotes what it gets without escaping. WaitForSetup is driven by the
 * settings and reports progress through a callback.
 */
#include "privileged/setup_run.h"

#include <cstdlib>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/text.h"

namespace {

// Counts a terminating zero, so a log name is cut to 259 characters.
constexpr std::size_t kLogNameCapacity = 260;

std::string VersionText(const std::array<std::uint32_t, 4>& parts) {
  return platform::Sprintf("%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
}

// The whole text must be a number of at least lowest: "12x", "abc" or a value below it gives the
// fallback, just as an unset name does.
long EnvironmentNumber(const char* name, long fallback, long lowest) {
  const std::string text = platform::EnvironmentSetting(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= lowest ? value : fallback;
}

}  // namespace

// Separators are replaced before the test for "." and "..", so "../x" becomes the plain name
// ".._x", while ".." alone becomes "_".
std::wstring SafePathComponent(const std::wstring& name) {
  std::wstring safe = name;
  for (wchar_t& c : safe) {
    if (c == L'/' || c == L'\\' || c == L'"' || c < 0x20 || c == 0x7f) c = L'_';
  }
  if (safe.empty() || safe == L"." || safe == L"..") return L"_";
  return safe;
}

std::string installerLanguageCode(std::int32_t languageIndex, std::int32_t downloaderId) {
  static const char* const kCodes[kLanguageCount] = {"en", "ja", "zhcn", "es", "de",   "fr",
                                                     "ru", "pt", "ar",   "it", "zhtw", "ko",
                                                     "nl", "id", "tr",   "hi", "th"};
  // Decided before the table is used, because Japanese alone depends on the downloader id: 120 and
  // 122 give "jp", 121 gives "ja".
  if (languageIndex == 1) {
    const bool jp = (downloaderId >= 117 && downloaderId <= 120) ||
                    (downloaderId >= 122 && downloaderId <= 125);
    return jp ? "jp" : "ja";
  }
  if (languageIndex < 0 || languageIndex >= kLanguageCount) return "en";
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
  // Nothing is escaped here. A quotation mark in installDir would end the /DIR switch early, so
  // the folder has to pass FolderCharacterProblem first.
  std::wstring line = L" /VERYSILENT /SP- /NORESTART /DIR=\"" + installDir +
                      platform::kPathSeparator + L"\" /LANG=" + platform::FromUtf8(languageCode);
  if (!tempFolder.empty()) line += L" /LOG=\"" + tempFolder + logName + L"\"";
  return line;
}

std::wstring SignatureMessage(std::int32_t status, std::int32_t lastError,
                              const std::wstring& path) {
  using namespace platform;
  std::wstring message;
  if (status == 0) {
    message = L"The file \"" + path + L"\" is signed and the signature was verified.";
  } else if (status == TRUST_E_NOSIGNATURE) {
    // The last error separates a file without a signature from a check that failed for another
    // reason; it plays no part for the other statuses.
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
  // A long path can push the end of the sentence past the 255 characters kept.
  if (message.size() > 255) message.resize(255);
  return message;
}

// "12.3b.4" gives 12, 3, 4, 0: digits stop at the "b", but the next piece still starts after the
// next dot. When no dot is left, start is set past the end of the text, which ends the loop and
// leaves the remaining numbers 0.
std::array<std::uint32_t, 4> ParseVersion(const std::wstring& text) {
  std::array<std::uint32_t, 4> numbers{};
  std::size_t start = 0;
  for (std::uint32_t& number : numbers) {
    if (start > text.size()) break;
    for (std::size_t i = start; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
      number = number * 10 + static_cast<std::uint32_t>(text[i] - L'0');
    const std::size_t dot = text.find(L'.', start);
    start = dot == std::wstring::npos ? text.size() + 1 : dot + 1;
  }
  return numbers;
}

bool IsSetupVersionAtLeast(const std::optional<platform::FileVersion>& setupVersion,
                           const std::array<std::uint32_t, 4>& floor, std::string* line) {
  if (!setupVersion) {
    *line = " Setup carries no version stamp, Software_version " + VersionText(floor) + ": refused";
    return false;
  }
  const std::array<std::uint32_t, 4> stamped = {(*setupVersion)[0], (*setupVersion)[1],
                                                (*setupVersion)[2], (*setupVersion)[3]};
  const bool accepted = stamped >= floor;
  *line = " Setup version " + VersionText(stamped) +
          (accepted ? " meets Software_version " : " is older than Software_version ") +
          VersionText(floor) + (accepted ? "" : ": refused");
  return accepted;
}

InstallerWaitSettings InstallerWaitSettings::FromEnvironment() {
  InstallerWaitSettings settings;
  settings.passes =
      static_cast<int>(EnvironmentNumber("LUMAREST_INSTALLER_WAIT_PASSES", settings.passes, 1));
  settings.passMs = static_cast<std::uint32_t>(
      EnvironmentNumber("LUMAREST_INSTALLER_PASS_MS", settings.passMs, 1));
  return settings;
}

SetupWaitEnd WaitForSetup(platform::Process& setup, const InstallerWaitSettings& wait,
                          const std::function<void(int percent)>& afterPass) {
  SetupWaitEnd end;
  float creep = 0;
  const int lastPass = wait.passes - 1;
  while (true) {
    // The wait comes before the limit is tested, so the setup gets one last wait after the final
    // pause. With the defaults that is 241 passes of two seconds and one second more, 483 seconds
    // in all.
    if (setup.wait(static_cast<int>(wait.passMs)) == platform::ExitWait::Exited) {
      end.finished = true;
      end.line = " Cmd Finished, nWaitSeconds: " + std::to_string(end.passes);
      return end;
    }
    if (end.passes > lastPass) break;
    // The first nine passes add one each, showing 91 to 99. After that each adds a tenth of what
    // is left to 10, so creep goes 9, 9.1, 9.19 and the percentage shown stays at 99 instead of
    // running past 100.
    creep += creep < 9 ? 1.0f : (10 - creep) / 10;
    afterPass(static_cast<int>(creep + 90));
    platform::SleepMs(wait.passMs);
    ++end.passes;
  }
  // The process is not touched on a timeout; finished stays false, which tells the caller that it
  // is still running.
  end.line = " Cmd nWaitSeconds timed out: " + std::to_string(end.passes);
  return end;
}
