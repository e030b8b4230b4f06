// Runs one command and reports what it cost:
//
//   measured_run [--netns NAME] [--log FILE] -- COMMAND [ARGS...]
//
// and, once it has ended, prints one line "wall_s user_s sys_s max_rss_kib exit_code" on standard
// output (exit_code is 128 + the signal when a signal ended it). With --log the command's standard
// output and error go to FILE, so standard output carries the measurement alone. With --netns the
// command runs in the named network namespace (/run/netns/NAME, as made by "ip netns add").
//
// A small launcher of our own rather than a script: the peak memory the kernel reports for a
// child includes what the launching process had mapped when it forked, and this one has next to
// nothing mapped.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double Seconds(const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; }

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* netns = nullptr;
  const char* log = nullptr;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--netns") == 0 && first + 1 < argc) {
      netns = argv[++first];
    } else if (std::strcmp(argv[first], "--log") == 0 && first + 1 < argc) {
      log = argv[++first];
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: measured_run [--netns NAME] [--log FILE] -- COMMAND [ARGS...]\n");
    return 2;
  }
  if (netns) {
    const std::string path = std::string("/run/netns/") + netns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "measured_run: cannot enter %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return 2;
    }
    close(fd);
  }
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    if (log) {
      const int out = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    }
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "measured_run: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  if (child < 0) {
    std::perror("measured_run: fork");
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double wall = Now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.3f %.3f %.3f %ld %d\n", wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime),
              usage.ru_maxrss, code);
  return 0;
}
