// Settings a run takes from its environment: the redirection of system locations for tests and
// demonstrations (LUMAREST_SYSTEM_ROOT, TMPDIR), the certificate store of HTTPS requests
// (SSL_CERT_FILE, SSL_CERT_DIR), addresses and timings (INSTALLER_*, LUMAREST_*). Every read of
// one goes through EnvironmentSetting().
//
// An elevated process - root, started by a user through pkexec or sudo - takes none of them: they
// come from the user who asked for root (sudo -E, env_keep) and would let that user choose what
// root writes, trusts, contacts and runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Root rights with PKEXEC_UID or SUDO_UID set: root acting for a user who started it.
bool IsElevated();

// Whether the environment variable is one of the settings above.
bool IsSettingName(std::string_view name);

// The setting's value; empty when it is unset or the process is elevated.
std::string EnvironmentSetting(const char* name);

// In an elevated process, removes every setting from the environment, so that libraries and
// the programs it starts (the product's setup) do not see them either; answers the names
// removed, for the caller's log line. Elsewhere it does nothing.
std::vector<std::string> RemoveSettingsWhenElevated();

// From now on this process takes no setting, as an elevated one, however it became root (su and
// doas leave no trace of the user who asked): for a program that only ever runs as root for
// someone else.
void IgnoreSettingsWhateverTheRoad();

// Test programs that act elevated in-process (PKEXEC_UID set while root) inside a redirected
// system keep their settings with this, so the redirection and the loopback addresses still
// apply. The installer never calls it, and nothing outside the process can turn it on; the
// end-to-end tests' builds of it and of the web-log library, and the sample setup, call it as they
// start.
void KeepSettingsWhenElevatedForTests(bool keep);
bool SettingsKeptWhenElevatedForTests();

}  // namespace platform
