// Linked into the installer and the web-log library of the end-to-end road run as root for a user
// (PKEXEC_UID, as pkexec starts it): each keeps the settings of its environment - the redirected
// system root, the loopback addresses, the test CA - which an elevated installer drops. Test
// builds, never installed.
#include "platform/settings.h"

namespace {

struct KeepSettings {
  KeepSettings() { platform::KeepSettingsWhenElevatedForTests(true); }
} keepSettings;

}  // namespace
