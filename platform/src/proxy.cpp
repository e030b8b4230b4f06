#include "platform/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/user_session.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAddressLimit = 2048;
constexpr std::size_t kBypassListLimit = 4096;
// A desktop answer is asked again after this long: settings change, a laptop moves networks.
constexpr auto kAnswerLifetime = std::chrono::seconds(60);
constexpr std::size_t kRememberedAnswers = 256;
// The look-up as the invoking user: what it may print and how long it may take (a PAC file
// fetched over a slow network included).
constexpr std::size_t kLookupOutputLimit = 16384;
constexpr std::size_t kLookupAnswerEntries = 16;
constexpr auto kLookupTimeLimit = std::chrono::seconds(15);
constexpr int kForwardReadLimitMs = 2000;

// The names forwarded across elevation: the proxy variables curl and GIO read, and which desktop
// the session is (it decides which of its settings GIO reads).
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
constexpr const char* kDesktopVariable = "XDG_CURRENT_DESKTOP";

std::mutex explicitMutex;
std::optional<std::string> explicitProxy;
// Set by RunProxyLookupIfAsked: only a program whose main() answers look-ups is run for one.
std::atomic<bool> answersLookups{false};

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first of the names that is set and not empty.
std::string FirstVariable(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::string value = Variable(name); !value.empty()) return value;
  return {};
}

bool IsPrintableWithoutBlanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string value = text ? text : "";
  curl_free(text);
  return value;
}

struct UrlParts {
  std::string scheme, host, port;
};

// Scheme (lower case), host (without brackets) and port of an address; nullopt when libcurl
// cannot read it.
std::optional<UrlParts> SplitUrl(const std::string& address) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    parts = UrlParts{Lowercase(UrlPart(url, CURLUPART_SCHEME)), UrlPart(url, CURLUPART_HOST),
                     UrlPart(url, CURLUPART_PORT)};
    if (parts->host.size() >= 2 && parts->host.front() == '[')
      parts->host = parts->host.substr(1, parts->host.size() - 2);
  }
  curl_url_cleanup(url);
  return parts;
}

// One entry of a no_proxy list against the host: "*" all, an address or CIDR range (compared as
// addresses), a name (itself and every name below it; a leading dot is allowed).
bool BypassEntryMatches(std::string entry, const std::string& host) {
  if (entry == "*") return true;
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  const auto slash = entry.find('/');
  const std::string base = entry.substr(0, slash);
  unsigned char wanted[16], actual[16];
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, base.c_str(), wanted) != 1) continue;
    if (inet_pton(family, host.c_str(), actual) != 1) return false;
    const int bits = family == AF_INET ? 32 : 128;
    int prefix = bits;
    if (slash != std::string::npos) {
      const std::string text = entry.substr(slash + 1);
      if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != text.npos)
        return false;
      prefix = std::atoi(text.c_str());
      if (prefix > bits) return false;
    }
    for (int bit = 0; bit < prefix; ++bit) {
      const int mask = 0x80 >> (bit % 8);
      if ((wanted[bit / 8] & mask) != (actual[bit / 8] & mask)) return false;
    }
    return true;
  }
  if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  const std::string name = Lowercase(host);
  entry = Lowercase(entry);
  if (entry.empty()) return false;
  return name == entry || (name.size() > entry.size() &&
                           name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
                           name[name.size() - entry.size() - 1] == '.');
}

bool Bypassed(const std::string& list, const std::string& host) {
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(begin, end - begin);
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (!entry.empty() && BypassEntryMatches(entry, host)) return true;
    begin = end + 1;
  }
  return false;
}

// The environment's word on the address; nullopt when no variable names a proxy at all. Once
// one does, the environment decides alone, as curl would: GIO's own reading of the same
// variables (libproxy's) follows other rules, HTTP_PROXY included.
std::optional<ProxyChoice> EnvironmentChoice(const UrlParts& url) {
  if (FirstVariable(
          {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
          .empty())
    return std::nullopt;
  std::string proxy;
  if (url.scheme == "http") proxy = FirstVariable({"http_proxy"});
  if (url.scheme == "https") proxy = FirstVariable({"https_proxy", "HTTPS_PROXY"});
  if (proxy.empty()) proxy = FirstVariable({"all_proxy", "ALL_PROXY"});
  ProxyChoice choice;
  choice.source = ProxySource::Environment;
  if (proxy.empty() || Bypassed(FirstVariable({"no_proxy", "NO_PROXY"}), url.host)) return choice;
  // A variable that is no proxy address sends nothing anywhere unexpected: it is not used.
  if (const auto address = ParseProxyAddress(proxy)) {
    choice.proxy = *address;
  } else {
    choice.problem = "the environment's proxy is not a proxy address";
  }
  return choice;
}

// GIO's answer for the address in this process: its desktop settings, PAC and WPAD.
std::vector<std::string> AskGio(const std::string& url, std::string* problem) {
  std::vector<std::string> answer;
  GError* error = nullptr;
  gchar** proxies =
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (!proxies) {
    *problem = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return answer;
  }
  for (gchar** proxy = proxies; *proxy; ++proxy) answer.emplace_back(*proxy);
  g_strfreev(proxies);
  return answer;
}

// The look-up mode of this executable run as the invoking user (that user's settings, read with
// that user's rights), started at the first question and kept for the next: one process per run,
// not one per address. One address a line goes to its standard input, a socket (so a helper
// that ended cannot stop us with SIGPIPE); each answer comes back as one proxy a line, then an
// empty line. Nothing of it is trusted beyond what FirstUsableProxy accepts.
class LookupHelper {
 public:
  bool running() const { return question_ >= 0; }
  const std::string& identity() const { return identity_; }

  bool start(const std::string& identity, std::string* problem) {
    if (!answersLookups) {
      *problem = "this program does not look proxies up as the invoking user";
      return false;
    }
    ProcessStartInfo lookup;
    lookup.applicationPath = GetExecutablePath();
    lookup.commandLine = L"lookup " + ToWide(kProxyLookupSwitch);
    lookup.captureOutput = true;
    std::optional<UserAccount> account;
    if (FindInvokingUser(&account) != 0 || !account) {
      *problem = "the invoking user is unknown";
      return false;
    }
    lookup.runAs = RunAs::InvokingUser;
    // Under a redirected system root the user's home is there too, as for the user's hive.
    if (!SystemRoot().empty()) lookup.environment.push_back("HOME=" + SystemRoot() + account->home);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *problem =
          std::string("no socket for the look-up as the invoking user: ") + std::strerror(errno);
      return false;
    }
    lookup.standardInputFd = ends[0];
    const long error = CreateProcess(lookup, &process_);
    close(ends[0]);
    if (error != 0) {
      close(ends[1]);
      *problem =
          "the look-up as the invoking user did not start (error " + std::to_string(error) + ")";
      return false;
    }
    question_ = ends[1];
    identity_ = identity;
    return true;
  }

  std::vector<std::string> ask(const std::string& url, std::string* problem) {
    const std::string line = url + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = send(question_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stop();
        *problem = "the look-up as the invoking user ended";
        return {};
      }
      sent += static_cast<std::size_t>(n);
    }
    const auto deadline = Clock::now() + kLookupTimeLimit;
    for (;;) {
      // An answer ends with an empty line.
      const std::size_t end = received_.starts_with('\n') ? 0 : received_.find("\n\n");
      if (end != std::string::npos) {
        const std::size_t length = end == 0 ? 0 : end + 1;
        std::vector<std::string> answer;
        for (std::size_t begin = 0; begin < length && answer.size() < kLookupAnswerEntries;) {
          const std::size_t next = received_.find('\n', begin);
          answer.push_back(received_.substr(begin, next - begin));
          begin = next + 1;
        }
        received_.erase(0, length + 1);
        return answer;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || received_.size() > kLookupOutputLimit ||
          !process_.readOutput(&received_, static_cast<int>(left))) {
        stop();
        *problem = "the look-up as the invoking user did not answer";
        return {};
      }
    }
  }

  // Its standard input closed, the helper ends; one that does not is killed.
  void stop() {
    if (question_ < 0) return;
    close(question_);
    question_ = -1;
    received_.clear();
    if (process_.wait(500) != ExitWait::Exited) {
      kill(process_.id(), SIGKILL);
      process_.wait(-1);
    }
  }

 private:
  Process process_;
  int question_ = -1;
  std::string identity_;
  std::string received_;
};

class DesktopAnswers {
 public:
  ProxyChoice lookUp(const std::string& url) {
    std::lock_guard lock(mutex_);
    // Elevated, root's own settings are not the user's: only the user's answer counts.
    const bool asUser = IsElevated();
    std::optional<UserAccount> user;
    if (asUser) FindInvokingUser(&user);
    const std::string key = (user ? std::to_string(user->uid) : "") + "|" + url;
    const auto now = Clock::now();
    if (const auto found = answers_.find(key);
        found != answers_.end() && now - found->second.asked < kAnswerLifetime)
      return found->second.choice;
    ProxyChoice choice;
    // A helper started for another user or desktop (tests acting for several) is not asked.
    if (helper_.running() && (!asUser || helper_.identity() != HelperIdentity(user)))
      helper_.stop();
    std::vector<std::string> answer;
    if (!asUser) {
      answer = AskGio(url, &choice.problem);
    } else if (helper_.running() || helper_.start(HelperIdentity(user), &choice.problem)) {
      answer = helper_.ask(url, &choice.problem);
    }
    choice.proxy = FirstUsableProxy(answer);
    choice.source = choice.proxy.empty() ? ProxySource::Direct : ProxySource::Desktop;
    if (answers_.size() >= kRememberedAnswers) answers_.clear();
    answers_[key] = {choice, now};
    return choice;
  }

 private:
  // Who the helper answers for: the user, their home (under the system root when redirected),
  // their desktop.
  static std::string HelperIdentity(const std::optional<UserAccount>& user) {
    return std::to_string(user ? user->uid : geteuid()) + "|" + SystemRoot() + "|" +
           Variable(kDesktopVariable);
  }

  struct Answer {
    ProxyChoice choice;
    Clock::time_point asked;
  };
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  LookupHelper helper_;
};

DesktopAnswers& Desktop() {
  // Never destroyed: transfers on other threads may still ask while the process ends.
  static DesktopAnswers* answers = new DesktopAnswers;
  return *answers;
}

bool IsForwardableName(std::string_view name) {
  return name == kDesktopVariable ||
         std::find(std::begin(kProxyVariables), std::end(kProxyVariables), name) !=
             std::end(kProxyVariables);
}

// A no_proxy list: "*", or names, addresses and CIDR ranges separated by commas and blanks.
bool IsBypassList(std::string_view list) {
  if (list.empty() || list.size() > kBypassListLimit) return false;
  return std::all_of(list.begin(), list.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-_:/[]*, ", c);
  });
}

bool IsDesktopNameList(std::string_view names) {
  if (names.empty() || names.size() > 256) return false;
  return std::all_of(names.begin(), names.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(":-_.", c);
  });
}

}  // namespace

std::optional<std::string> ParseProxyAddress(const std::string& text) {
  if (text.empty() || text.size() > kAddressLimit || !IsPrintableWithoutBlanks(text))
    return std::nullopt;
  std::string address = text.find("://") == std::string::npos ? "http://" + text : text;
  const std::string scheme = Lowercase(address.substr(0, address.find("://")));
  static const char* const kSchemes[] = {"http",   "https",   "socks4", "socks4a",
                                         "socks5", "socks5h", "socks"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes))
    return std::nullopt;
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> canonical;
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    const std::string host = UrlPart(url, CURLUPART_HOST);
    const std::string port = UrlPart(url, CURLUPART_PORT);
    const std::string path = UrlPart(url, CURLUPART_PATH);
    const std::string user = UrlPart(url, CURLUPART_USER);
    const std::string password = UrlPart(url, CURLUPART_PASSWORD);
    char* query = nullptr;
    char* fragment = nullptr;
    const bool hasQuery = curl_url_get(url, CURLUPART_QUERY, &query, 0) == CURLUE_OK;
    const bool hasFragment = curl_url_get(url, CURLUPART_FRAGMENT, &fragment, 0) == CURLUE_OK;
    curl_free(query);
    curl_free(fragment);
    const long portNumber = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
    const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-_:[]%", c);
    });
    if (hostOk && (port.empty() || (portNumber >= 1 && portNumber <= 65535)) &&
        (path.empty() || path == "/") && !hasQuery && !hasFragment &&
        (user.empty() || user.find('@') == std::string::npos)) {
      std::string result = (scheme == "socks" ? std::string("socks5") : scheme) + "://";
      if (!user.empty()) result += user + (password.empty() ? "" : ":" + password) + "@";
      result += host;
      if (!port.empty()) result += ":" + port;
      canonical = result;
    }
  }
  curl_url_cleanup(url);
  return canonical;
}

std::string FirstUsableProxy(const std::vector<std::string>& answer) {
  for (std::size_t i = 0; i < answer.size() && i < kLookupAnswerEntries; ++i) {
    if (answer[i] == "direct://") return {};
    // Entries are URIs; a bare "host:port" is the environment's shorthand, not an answer.
    if (answer[i].find("://") == std::string::npos) continue;
    if (const auto proxy = ParseProxyAddress(answer[i])) return *proxy;
  }
  return {};
}

std::string HideCredentials(const std::string& address) {
  const auto schemeEnd = address.find("://");
  const std::size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const std::size_t end = address.find('/', start);
  const std::size_t at = address.rfind('@', end == std::string::npos ? address.npos : end);
  if (at == std::string::npos || at < start) return address;
  return address.substr(0, start) + "***" + address.substr(at);
}

void SetExplicitProxy(const std::optional<std::string>& proxy) {
  std::lock_guard lock(explicitMutex);
  explicitProxy = proxy;
}

ProxyChoice ResolveProxy(const std::string& url) {
  {
    std::lock_guard lock(explicitMutex);
    if (explicitProxy) return {*explicitProxy, ProxySource::Explicit, {}};
  }
  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts) return {};
  if (auto choice = EnvironmentChoice(*parts)) return *choice;
  return Desktop().lookUp(url);
}

std::optional<int> RunProxyLookupIfAsked(int argc, char** argv) {
  answersLookups = true;
  if (argc != 2 || std::strcmp(argv[1], kProxyLookupSwitch) != 0) return std::nullopt;
  std::string questions;
  char buffer[4096];
  for (;;) {
    std::size_t newline;
    while ((newline = questions.find('\n')) == std::string::npos) {
      if (questions.size() > kAddressLimit) return 2;
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return questions.empty() ? 0 : 2;  // the asking program is done
      questions.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string url = questions.substr(0, newline);
    questions.erase(0, newline + 1);
    if (url.empty() || url.size() > kAddressLimit) return 2;
    std::string problem;
    for (const std::string& proxy : AskGio(url, &problem))
      if (!proxy.empty() && proxy.find_first_of("\r\n") == std::string::npos)
        std::printf("%s\n", proxy.c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
}

bool IsForwardableEntry(const std::string& entry) {
  const auto equals = entry.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = entry.substr(0, equals);
  const std::string value = entry.substr(equals + 1);
  if (!IsForwardableName(name)) return false;
  if (name == kDesktopVariable) return IsDesktopNameList(value);
  if (Lowercase(name) == "no_proxy") return IsBypassList(value);
  return ParseProxyAddress(value).has_value();
}

std::vector<std::string> ForwardedEnvironment() {
  std::vector<std::string> entries;
  for (const char* name : kProxyVariables) {
    const std::string entry = std::string(name) + "=" + Variable(name);
    if (IsForwardableEntry(entry)) entries.push_back(entry);
  }
  const std::string desktop = std::string(kDesktopVariable) + "=" + Variable(kDesktopVariable);
  if (IsForwardableEntry(desktop)) entries.push_back(desktop);
  return entries;
}

std::string EncodeForwardedEnvironment(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + '\0';
  return text;
}

std::vector<std::string> DecodeForwardedEnvironment(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\0', begin)) != std::string::npos; begin = end + 1)
    entries.push_back(text.substr(begin, end - begin));
  return entries;
}

std::string ReadForwardedEnvironment(int fd) {
  std::string text;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kForwardReadLimitMs);
  char buffer[4096];
  while (text.size() < kForwardedEnvironmentLimit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  text.resize(std::min(text.size(), kForwardedEnvironmentLimit));
  return text;
}

std::vector<std::string> AdoptForwardedEnvironment(const std::vector<std::string>& entries) {
  for (const char* name : kProxyVariables) unsetenv(name);
  unsetenv(kDesktopVariable);
  std::vector<std::string> adopted;
  for (const std::string& entry : entries) {
    if (!IsForwardableEntry(entry)) continue;
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    if (std::find(adopted.begin(), adopted.end(), name) != adopted.end()) continue;
    setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    adopted.push_back(name);
  }
  return adopted;
}

}  // namespace platform
