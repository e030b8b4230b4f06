#include "app/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

extern char** environ;

bool NeedsElevation() { return geteuid() != 0 && platform::SystemRoot().empty(); }

int RunElevated(int argc, char** argv) {
  const std::string self = platform::ToNativePath(platform::GetExecutablePath());
  std::vector<std::string> words = {"pkexec"};
  if (self != INSTALLER_INSTALLED_PATH) {
    // Only the installed path has the action that lets the display through; elsewhere (a build
    // tree) env carries it across.
    words.push_back("env");
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      std::string value = std::getenv(name) ? std::getenv(name) : "";
      if (value.empty() && std::string(name) == "XAUTHORITY" && std::getenv("HOME"))
        value = std::string(std::getenv("HOME")) + "/.Xauthority";
      if (!value.empty()) words.push_back(std::string(name) + "=" + value);
    }
  }
  words.push_back(self);
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "pkexec", nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "lumarest-installer: cannot run pkexec to get administrator rights\n");
    return 0;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
