// The installer writes the machine-wide registry and the program folder, so it runs as root:
// started by a user, it runs itself again through polkit's pkexec.
#pragma once

#include <string>
#include <vector>

// In front of the original arguments when the unelevated run hands the user's proxy environment
// to the elevated one; the entries follow on standard input (platform/proxy.h).
inline constexpr const char* kForwardedEnvironmentSwitch = "--forwarded-environment";

// True when the process is not root and the system locations are not redirected
// (LUMAREST_SYSTEM_ROOT, tests and demonstrations, runs unprivileged).
bool NeedsElevation();
// Runs this executable again through pkexec with the same arguments, keeping DISPLAY and
// XAUTHORITY and forwarding the user's proxy environment, and waits for it. Always 0: a declined
// or failed elevation runs nothing.
int RunElevated(int argc, char** argv);
// Removes the forwarding switch from the front of the arguments; elevated, reads the entries
// from standard input and adopts the well-formed ones. Answers the names adopted.
std::vector<std::string> TakeForwardedEnvironment(std::vector<std::string>* arguments);
