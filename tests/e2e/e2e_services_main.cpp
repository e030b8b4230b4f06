// e2e-services: the maker's side of an installation on loopback, for the demo. Prints the
// installer's environment as NAME=VALUE lines, then "ready", and keeps the services until its
// standard input closes or it gets SIGINT or SIGTERM; then stops them and ends.
//
//   e2e-services [--fault none|signature|digest|stall] [--crawl] [--record FILE]
//
// --crawl serves the setup at about 256 KiB/s per request; --record appends every request the
// stand-in receives (usage events, hits, failure reports) to FILE as JSON lines.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "product_services.h"

int main(int argc, char** argv) {
  test_support::ServiceOptions options;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--crawl") {
        options.crawl = true;
        continue;
      }
      if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
      if (option == "--fault")
        options.fault = test_support::ServiceFaultNamed(argv[++i]);
      else if (option == "--record")
        options.recordFile = argv[++i];
      else
        throw std::invalid_argument("unknown option " + option);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr,
                 "e2e-services: %s\nusage: %s [--fault none|signature|digest|stall] [--crawl] "
                 "[--record FILE]\n",
                 error.what(), argv[0]);
    return 2;
  }

  // Taken by signalfd below, so the services' destructors run on every way out.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);

  try {
    const test_support::ProductServices services({SAMPLE_SIGNED_SETUP, SAMPLE_UNSIGNED_SETUP},
                                                 options);
    for (const std::string& assignment : services.environment())
      std::printf("%s\n", assignment.c_str());
    std::printf("SETUP_URL=%s\nSETUP_MD5=%s\nready\n", services.setupUrl().c_str(),
                services.servedMd5().c_str());
    std::fflush(stdout);
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char buffer[256];
    for (;;) {
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents) break;
      if (waits[0].revents && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e-services: %s\n", error.what());
    return 1;
  }
  return 0;
}
