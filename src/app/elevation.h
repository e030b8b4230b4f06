// The installer writes the machine-wide registry and the program folder, so it runs as root:
// started by a user, it runs itself again through polkit's pkexec.
#pragma once

// True when the process is not root and the system locations are not redirected
// (LUMAREST_SYSTEM_ROOT, tests and demonstrations, runs unprivileged).
bool NeedsElevation();
// Runs this executable again through pkexec with the same arguments, keeping DISPLAY and
// XAUTHORITY, and waits for it. Always 0: a declined or failed elevation runs nothing.
int RunElevated(int argc, char** argv);
