/*
 * Decides whether environment variables may steer the program. When it runs as root on behalf of
 * another user, or ignoring was switched on, EnvironmentSetting returns empty strings and
 * RemoveSettingsWhenElevated deletes the known settings from the environment. The test switch
 * overrides both conditions.
 */
#include "platform/settings.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern char** environ;

namespace platform {
namespace {

std::atomic<bool> keptForTests{false};
std::atomic<bool> ignoredWhateverTheRoad{false};

bool IsSet(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

bool IgnoresSettings() { return (ignoredWhateverTheRoad || IsElevated()) && !keptForTests; }

}  // namespace

// Root alone is not enough: a plain root login has neither variable and keeps its settings.
bool IsElevated() { return geteuid() == 0 && (IsSet("PKEXEC_UID") || IsSet("SUDO_UID")); }

bool IsSettingName(std::string_view name) {
  for (const std::string_view prefix : {"LUMAREST_", "INSTALLER_", "SSL_CERT_"}) {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  }
  return name == "TMPDIR";
}

std::string EnvironmentSetting(const char* name) {
  if (IgnoresSettings()) return {};
  const char* value = getenv(name);
  return value ? value : "";
}

std::vector<std::string> RemoveSettingsWhenElevated() {
  std::vector<std::string> removed;
  if (!IgnoresSettings()) return removed;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view assignment = *entry;
    const std::string_view name = assignment.substr(0, assignment.find('='));
    if (IsSettingName(name)) removed.emplace_back(name);
  }
  // Removal waits until the walk is over because unsetenv shifts the entries of environ; the names
  // are copies, so they outlive the entries.
  for (const std::string& name : removed) unsetenv(name.c_str());
  return removed;
}

void IgnoreSettingsWhateverTheRoad() { ignoredWhateverTheRoad = true; }

void KeepSettingsWhenElevatedForTests(bool keep) { keptForTests = keep; }
bool SettingsKeptWhenElevatedForTests() { return keptForTests; }

}  // namespace platform
