// A child for the process tests: runs the commands of its argument vector (from argv[1]) and
// writes what it finds to standard output, one "key=value" line each.
//   args            every argument, argv[0] included, as "arg=<text>"
//   cwd             the current folder
//   ids             uid, gid and the supplementary groups
//   env NAME        the variable's value, or "<unset>"
//   fds             descriptors open beyond 0, 1 and 2
//   signals         whether SIGUSR1 is ignored and whether any signal is blocked
//   sleep MS        sleeps
//   exit N          ends with status N
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (command == "args") {
      for (int j = 0; j < argc; ++j) std::printf("arg=%s\n", argv[j]);
    } else if (command == "cwd") {
      char folder[4096];
      std::printf("cwd=%s\n", getcwd(folder, sizeof folder) ? folder : "<error>");
    } else if (command == "ids") {
      std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
      groups.resize(
          static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
      std::printf("uid=%u\ngid=%u\ngroups=", getuid(), getgid());
      for (gid_t g : groups) std::printf("%u,", g);
      std::printf("\n");
    } else if (command == "env") {
      const char* value = getenv(next);
      std::printf("%s=%s\n", next, value ? value : "<unset>");
      ++i;
    } else if (command == "stdin") {
      std::string input;
      for (int c; (c = std::getchar()) != EOF;) input += static_cast<char>(c == '\n' ? '|' : c);
      std::printf("stdin=%s\n", input.c_str());
    } else if (command == "fds") {
      std::string open;
      DIR* folder = opendir("/proc/self/fd");
      while (const dirent* entry = folder ? readdir(folder) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(folder))
          open += std::to_string(fd) + ",";
      }
      if (folder) closedir(folder);
      std::printf("fds=%s\n", open.c_str());
    } else if (command == "signals") {
      struct sigaction action {};
      sigaction(SIGUSR1, nullptr, &action);
      sigset_t blocked;
      sigprocmask(SIG_BLOCK, nullptr, &blocked);
      bool any = false;
      for (int s = 1; s < NSIG; ++s) any = any || sigismember(&blocked, s) == 1;
      std::printf("usr1_ignored=%d\nblocked=%d\n", action.sa_handler == SIG_IGN, any);
    } else if (command == "sleep") {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(next)));
      ++i;
    } else if (command == "exit") {
      std::fflush(stdout);
      return std::atoi(next);
    }
  }
  return 0;
}
