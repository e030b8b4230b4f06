// lumarest-installer-helper: the installer's part that runs as root. The installer, running as
// the user, starts it through pkexec with one end of a SOCK_SEQPACKET socket pair as its standard
// input and asks it, one checked request at a time, for what needs root (protocol.h). It has no
// other mode, takes no setting from its environment however it became root, and ends when the
// installer closes its end.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/user_session.h"
#include "privileged/helper.h"
#include "setup_trust.h"

int main(int argc, char**) {
  if (argc != 1 || geteuid() != 0) {
    std::fprintf(stderr, "lumarest-installer-helper: started by lumarest-installer only\n");
    return 2;
  }
  platform::IgnoreSettingsWhateverTheRoad();
  platform::RemoveSettingsWhenElevated();
  // What the helper makes must not be writable by others whatever umask pkexec kept.
  umask(022);
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
    std::fprintf(stderr,
                 "lumarest-installer-helper: standard input is not the installer's socket\n");
    return 2;
  }
  privileged::HelperSettings settings;
  settings.signing = {build_settings::kSetupSigningCa, build_settings::kSetupPublisher};
  settings.wait = InstallerWaitSettings::FromEnvironment();
  std::optional<platform::UserAccount> user;
  if (platform::FindInvokingUser(&user) == 0 && user) settings.invokingUser = user->uid;
  return privileged::ServeInstaller(STDIN_FILENO, settings);
}
