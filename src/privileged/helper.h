// The privileged helper's service: the requests of one installer process, each checked in full
// when it is acted on, until the installer closes its end.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/signature.h"
#include "privileged/setup_run.h"

namespace privileged {

struct HelperSettings {
  platform::SigningPolicy signing;  // who may sign the setups the helper runs
  InstallerWaitSettings wait;
  uid_t invokingUser = 0;  // whose folders are accepted beside root's
  // Where the setups' logs go, ending with its separator; empty: root's temporary folder, asked
  // for when a setup runs.
  std::wstring logFolder;
};

// Largest setup the helper copies and runs.
inline constexpr long long kMaxSetupBytes = 2LL << 30;

// Answers the requests on the socket; the exit code for the helper: 0 when the installer closed
// its end, 2 after a request that was not understood (the helper ends there).
int ServeInstaller(int socket, const HelperSettings& settings);

}  // namespace privileged
