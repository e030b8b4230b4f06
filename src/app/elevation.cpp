#include "app/elevation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/settings.h"
#include "platform/text.h"

extern char** environ;

std::vector<std::string> TakeForwardedEnvironment(std::vector<std::string>* arguments) {
  if (arguments->empty() || arguments->front() != kForwardedEnvironmentSwitch) return {};
  arguments->erase(arguments->begin());
  // Only root acting for a user takes that user's word on proxies; anyone else has their own.
  if (!platform::IsElevated()) return {};
  return platform::AdoptForwardedEnvironment(
      platform::DecodeForwardedEnvironment(platform::ReadForwardedEnvironment(STDIN_FILENO)));
}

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
  // The user's proxy environment, which pkexec clears, goes through standard input: command
  // lines are readable by every user, and proxy addresses can carry passwords.
  const std::string forwarded =
      platform::EncodeForwardedEnvironment(platform::ForwardedEnvironment());
  int input[2] = {-1, -1};
  if (!forwarded.empty() && forwarded.size() <= platform::kForwardedEnvironmentLimit &&
      pipe2(input, O_CLOEXEC) == 0) {
    // The pipe holds 64 KiB: all of it is written before pkexec starts reading.
    const bool written = write(input[1], forwarded.data(), forwarded.size()) ==
                         static_cast<ssize_t>(forwarded.size());
    close(input[1]);
    if (written) {
      words.push_back(kForwardedEnvironmentSwitch);
    } else {
      close(input[0]);
      input[0] = -1;
    }
  }
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input[0] >= 0) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "pkexec", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (input[0] >= 0) close(input[0]);
  if (spawned != 0) {
    std::fprintf(stderr, "lumarest-installer: cannot run pkexec to get administrator rights\n");
    return 0;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
