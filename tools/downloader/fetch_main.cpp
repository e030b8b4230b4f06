// lumarest-fetch: downloads one file the way the installer does (segmented, resumable, with its
// stall, network and CDN rules) and optionally checks its MD5. Makers test their download
// servers with it; the benchmark measures the engine with it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "diaglog/diagnostic_log.h"
#include "download/download_impl.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/text.h"
#include "telemetry/usage_events.h"
#include "terminal_progress.h"

namespace {

// Exit codes (also in the usage text).
enum ExitCode {
  // main returns one of these. The download outcomes come from ExitCodeOf, the two digest ones
  // from CheckDigest, which runs only after a complete download.
  kExitDone = 0,
  kExitFailed = 1,
  kExitNoNetwork = 2,
  kExitStalled = 3,
  kExitCdnGaveUp = 4,
  kExitDigestDiffers = 5,
  kExitDigestUnreadable = 6,
  kExitUsage = 64,
};

// Printed to standard output for --help and to standard error after a usage error. It repeats
// limits held in code: 1-64 workers in ParseArguments, the default in
// CDownLoadImpl::kDownloadWorkers and the numbers of ExitCode, so a change there has to be made
// here too.
constexpr const char* kUsage = R"(usage: lumarest-fetch URL [MIRROR...] OUTPUT [options]

Downloads URL to OUTPUT in 1 MiB ranges with parallel workers, as the installer does. A broken
download resumes from its task file, OUTPUT.xml, when run again; a complete one removes it.
Each MIRROR is another address of the same file: ranges are fetched from every address that
serves the same size (and ETag, where both give one), and an address that keeps failing or is
much slower than the best is dropped. The task file belongs to URL.

options:
  --workers N           parallel transfers (1-64, default 10)
  --md5 HEX             check the finished file against this MD5 digest
  --fresh-connections   a new connection (and TLS handshake) for every range instead of
                        reusing each worker's connections
  --proxy URL           use this proxy (http://, https://, socks5://...; user:password@ in it
                        for a proxy that asks for them) instead of looking one up
  --no-proxy            connect directly instead of looking a proxy up
  --limit-rate RATE     at most RATE bytes per second over all connections (suffix k, m or g
                        for KiB, MiB, GiB); each of the N workers gets RATE / N
  --log FILE            write the engine's diagnostic log to FILE
  --quiet               no progress display
  --help                this text

exit codes:
  0   the file is complete (and matches --md5 when given)
  1   failed: the server gave no size or a file of another size, OUTPUT cannot be written,
      or the file came out short
  2   no network connection
  3   stalled: no byte arrived for 30 seconds
  4   a CDN address ("cdn." or "dl." in the URL) needed more than 3 requests per range
  5   the file does not match --md5
  6   the file could not be read to check --md5
  64  bad command line

Without --proxy or --no-proxy the proxy of each address is looked up as the installer does: the
environment (http_proxy, https_proxy, all_proxy, no_proxy), then the desktop's settings (PAC
included), else none.

Progress goes to standard error: a bar on a terminal, otherwise a line every two seconds.
)";

struct Options {
  std::string url;
  std::vector<std::string> mirrors;
  std::string output;
  int workers = CDownLoadImpl::kDownloadWorkers;
  // Lowercase once parsed; empty means no check, since ParseArguments refuses an empty --md5
  // value.
  std::string md5;
  bool reuseConnections = true;
  std::string logFile;
  bool quiet = false;
  // Unset and empty differ: unset leaves the proxy to be looked up, an empty string is --no-proxy,
  // and other text is the address to use.
  std::optional<std::string> proxy;  // "" for none
  // main hands each worker limitRate / workers, but at least 1: a rate of 5 over 10 workers would
  // otherwise divide down to 0, the value that stands for no limit here.
  std::int64_t limitRate = 0;        // bytes per second over all connections; 0 none
};

// Ends the process, so callers need no return after it and the checks in ParseArguments can go on
// as if the value were good.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "lumarest-fetch: %s\n\n%s", message.c_str(), kUsage);
  std::exit(kExitUsage);
}

// Accepts both letter cases; ParseArguments lowers them afterwards.
bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "1048576", "512k", "2M", "1g": bytes per second; 0 when the text is no positive rate.
std::int64_t ParseRate(const std::string& text) {
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // strtoll would skip leading blanks and take a sign, so the first character has to be a digit: "
  // 5k" and "+5k" are refused.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || number <= 0) return 0;
  // Whatever follows the number has to be exactly one known letter or nothing. "512k" leaves "k"
  // and gives 512 * 1024 = 524288, while "1.5m" leaves ".5m" and gives 0.
  const std::string suffix = end;
  std::int64_t unit = 1;
  if (suffix == "k" || suffix == "K") {
    unit = std::int64_t{1} << 10;
  } else if (suffix == "m" || suffix == "M") {
    unit = std::int64_t{1} << 20;
  } else if (suffix == "g" || suffix == "G") {
    unit = std::int64_t{1} << 30;
  } else if (!suffix.empty()) {
    return 0;
  }
  // Dividing the limit instead of multiplying the number keeps the test itself from overflowing.
  // With "g" the largest number accepted is 8589934591.
  if (number > std::numeric_limits<std::int64_t>::max() / unit) return 0;
  return number * unit;
}

// Options and addresses may come in any order, because positional arguments are collected first
// and given their roles after the loop. A bad command line exits here, before any log, proxy or
// download is set up.
Options ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Moves i on to the value, so the loop does not read it again as an argument. Call it once per
    // option: a second call would swallow the next argument. The value may itself begin with '-'.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(kExitDone);
    } else if (argument == "--workers") {
      const std::string text = value();
      char* end = nullptr;
      const long workers = std::strtol(text.c_str(), &end, 10);
      // *end refuses trailing text such as "8x". A number too big for long comes back as the
      // largest long and fails the range test.
      if (text.empty() || *end || workers < 1 || workers > 64)
        UsageError("--workers takes a number from 1 to 64");
      options.workers = static_cast<int>(workers);
    } else if (argument == "--md5") {
      options.md5 = value();
      if (!IsMd5Text(options.md5)) UsageError("--md5 takes 32 hexadecimal digits");
      // The check compares lowercase digests.
      for (char& c : options.md5)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (argument == "--fresh-connections") {
      options.reuseConnections = false;
    } else if (argument == "--proxy") {
      const std::string text = value();
      // Either option fills the optional, so a repeat or a mix of the two is refused instead of
      // letting the last one win.
      if (options.proxy) UsageError("--proxy and --no-proxy go once, and not together");
      const auto proxy = platform::ParseProxyAddress(text);
      if (!proxy) UsageError("--proxy takes a proxy address such as http://host:3128");
      options.proxy = *proxy;
    } else if (argument == "--no-proxy") {
      if (options.proxy) UsageError("--proxy and --no-proxy go once, and not together");
      options.proxy = "";
    } else if (argument == "--limit-rate") {
      options.limitRate = ParseRate(value());
      // ParseRate answers 0 for unreadable text, and 0 in Options means no limit, so without this
      // test a mistyped rate would download at full speed.
      if (options.limitRate <= 0) UsageError("--limit-rate takes a positive rate such as 500k");
    } else if (argument == "--log") {
      options.logFile = value();
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" does not get here; it counts as a positional argument.
      UsageError("unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() < 2) UsageError("URL and OUTPUT are required");
  // The last positional argument is the output and the first is the main address. "A B out.bin"
  // gives url A, mirrors {B} and output out.bin. The output is taken off before the scheme test
  // below, which is meant for addresses only.
  options.output = positional.back();
  positional.pop_back();
  for (const std::string& url : positional)
    if (url.find("://") == std::string::npos) UsageError("URL needs a scheme (http://...): " + url);
  options.url = positional.front();
  options.mirrors.assign(positional.begin() + 1, positional.end());
  return options;
}

// The engine logs every range; without --log nothing is written anywhere.
void ConfigureLog(const std::string& logFile) {
  // Standard output is turned off in both cases, so log lines do not mix with what the tool
  // prints. The settings take effect only with reconfigureLogger at the end, which main reaches
  // before it creates the engine.
  el::Configurations configurations;
  configurations.setToDefault();
  configurations.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  if (logFile.empty()) {
    configurations.setGlobally(el::ConfigurationType::Enabled, "false");
  } else {
    configurations.setGlobally(el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
    configurations.setGlobally(el::ConfigurationType::ToFile, "true");
    configurations.setGlobally(el::ConfigurationType::Filename, logFile);
  }
  el::Loggers::reconfigureLogger("default", configurations);
}

// Results without a case of their own become kExitFailed; main still prints the raw number beside
// the message.
int ExitCodeOf(int downloadResult) {
  switch (downloadResult) {
    case CDownLoadImpl::kDownloadDone:
      return kExitDone;
    case CDownLoadImpl::kDownloadNoNetwork:
      return kExitNoNetwork;
    case CDownLoadImpl::kDownloadStalled:
      return kExitStalled;
    case CDownLoadImpl::kDownloadCdnGaveUp:
      return kExitCdnGaveUp;
    default:
      return kExitFailed;
  }
}

// Called only for a download that did not complete. Digest failures do not pass through here, as
// CheckDigest prints its own messages.
const char* FailureText(int exitCode) {
  switch (exitCode) {
    case kExitNoNetwork:
      return "no network connection";
    case kExitStalled:
      return "stalled: no byte arrived for 30 seconds";
    case kExitCdnGaveUp:
      return "the CDN address needed more than 3 requests per range";
    default:
      return "failed: the server gave no size or a file of another size, the output cannot be "
             "written, or the file came out short";
  }
}

// One line per address of a download from mirrors: what it delivered, or why it was left out.
void ReportMirrors(const std::vector<MirrorSet::Mirror>& mirrors) {
  // With a single address there is nothing to compare, so no report is printed.
  if (mirrors.size() < 2) return;
  for (const MirrorSet::Mirror& mirror : mirrors) {
    std::string state = TerminalProgress::FormatBytes(static_cast<double>(mirror.bytes));
    // A refused address shows its reason in place of the byte count, while a dropped one keeps the
    // count and adds the reason, since it may have delivered ranges before it was dropped.
    if (mirror.state == MirrorSet::State::Refused) state = "not used: " + mirror.reason;
    if (mirror.state == MirrorSet::State::Dropped) state += ", dropped: " + mirror.reason;
    std::fprintf(stderr, "lumarest-fetch: %s: %s\n", mirror.url.c_str(), state.c_str());
  }
}

// Runs on the finished file and returns the exit code for the whole run. Without --md5 it reports
// success at once, so main still removes the task file.
int CheckDigest(CDownLoadImpl& engine, const Options& options, const std::wstring& output) {
  if (options.md5.empty()) return kExitDone;
  const int check = engine.checkMD5(output, platform::ToWide(options.md5), L"", L"lumarest-fetch");
  // The check record is the installer's; a command-line check leaves nothing behind.
  std::remove((options.output + ".db").c_str());
  if (check == CDownLoadImpl::kDigestMatches) return kExitDone;
  if (check == CDownLoadImpl::kDigestDiffers) {
    std::fprintf(stderr, "lumarest-fetch: %s does not match MD5 %s\n", options.output.c_str(),
                 options.md5.c_str());
    return kExitDigestDiffers;
  }
  // Any result other than the two named ones ends up here and is printed as the error number.
  std::fprintf(stderr, "lumarest-fetch: cannot read %s to check its MD5 (error %d)\n",
               options.output.c_str(), check);
  return kExitDigestUnreadable;
}

}  // namespace

// Process-wide settings (proxy, rate limit, usage sink, log, progress display) are made before the
// engine starts, because they are not part of DownloadSettings.
int main(int argc, char** argv) {
  // Run as the invoking user by an elevated lumarest-fetch, to read that user's proxy settings.
  if (const auto lookedUp = platform::RunProxyLookupIfAsked(argc, argv)) return *lookedUp;
  const Options options = ParseArguments(argc, argv);
  platform::SetExplicitProxy(options.proxy);
  // libcurl limits each transfer; the workers share the rate out, one transfer each at a time.
  if (options.limitRate > 0)
    platform::SetTransferReceiveLimit(
        std::max<std::int64_t>(1, options.limitRate / options.workers));
  // The tool is not the installer: its downloads report no usage events.
  DiscardingUsageSink noUsageEvents;
  // The sink is passed by address; as a local of main it outlives the download.
  SetUsageEventSink(&noUsageEvents);
  ConfigureLog(options.logFile);

  TerminalProgress progress(stderr);
  // With --quiet the display object exists but is not hooked up, so the engine has nothing of it
  // to report to.
  if (!options.quiet) progressWindow = &progress;

  // The engine takes the path as wide text, while stat and remove below use the native bytes in
  // options.output.
  const std::wstring output = platform::FromNativePath(options.output);
  const auto started = std::chrono::steady_clock::now();
  CDownLoadImpl engine;
  CDownLoadImpl::DownloadSettings settings;
  settings.workers = options.workers;
  settings.reuseConnections = options.reuseConnections;
  settings.mirrors = options.mirrors;
  std::vector<MirrorSet::Mirror> mirrors;
  // Passed by address, so the vector has to stay alive through SuperDownloadFile; ReportMirrors
  // reads it afterwards.
  settings.mirrorReport = &mirrors;
  const int result = engine.SuperDownloadFile(platform::ToWide(options.url), output, settings);
  const int exitCode = ExitCodeOf(result);
  // Taken before the digest check, so the time spent reading the file back does not lower the
  // average.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  struct stat file;
  const std::int64_t size = stat(options.output.c_str(), &file) == 0 ? file.st_size : 0;
  const double average = seconds > 0 ? size / seconds : 0;
  if (!options.quiet) {
    // The last report may have been too soon after a redraw to be shown. This one may be skipped
    // as well, but it stores the full size, which finish() then draws as 100%.
    if (exitCode == kExitDone) progress.setDownloadProgress(size, size);
    // Ends the open bar line, so it has to come before the messages below.
    progress.finish(average);
    ReportMirrors(mirrors);
  }
  // Failures are printed even with --quiet. Returning here skips the removal of OUTPUT.xml, which
  // a later run needs to resume.
  if (exitCode != kExitDone) {
    std::fprintf(stderr, "lumarest-fetch: %s (result %d)\n", FailureText(exitCode), result);
    return exitCode;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "lumarest-fetch: %s complete: %s in %.1f s, average %s/s\n",
                 options.output.c_str(), TerminalProgress::FormatBytes(size).c_str(), seconds,
                 TerminalProgress::FormatBytes(average).c_str());
  }

  const int checked = CheckDigest(engine, options, output);
  // Removed only after a passed or unrequested check; a digest that differs or cannot be read
  // leaves it in place.
  if (checked == kExitDone) std::remove((options.output + ".xml").c_str());
  return checked;
}
