/*
 * Runs squid as a child process on a loopback port, with Basic, Digest or no authentication, and
 * reads its access log back. The constructor writes the password file if one is needed, then tries
 * ports until squid reports that it accepts connections. The logformat line and accessLog() share
 * one field order and have to change together. settledAccessLog() sends a marker request through
 * the proxy and waits for it in the log, so that requests finished earlier are there too.
 */
#include "squid_proxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// Returns the salted apr1 hash that squid's Basic helper can check, different on each call. The
// password stands between single quotes in a shell command, so it must not contain one.
std::string Md5Crypt(const std::string& password) {
  FILE* pipe = popen(("openssl passwd -apr1 '" + password + "'").c_str(), "r");
  if (!pipe) throw std::runtime_error("openssl passwd failed");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string hash = read ? line : "";
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  // The exit status of openssl isn't looked at: a failure shows as empty standard output, which
  // ends here.
  if (hash.empty()) throw std::runtime_error("openssl passwd gave nothing");
  return hash;
}

}  // namespace

SquidProxy::SquidProxy(Authentication authentication) : authentication_(authentication) {
  const std::string d = dir_.path();
  // Run as root, squid works as nobody: its folder must be theirs to write.
  chmod(d.c_str(), 0777);
  const bool basic = authentication == Authentication::kBasic;
  const std::string passwords = d + (basic ? "/basic.passwd" : "/digest.passwd");
  std::string access = "http_access allow all\n";
  if (authentication != Authentication::kNone) {
    // The Basic helper compares hashes, so its file holds one. The Digest helper has to compute
    // its hash from user, realm and password, so its file holds the password itself.
    WriteFile(passwords,
              std::string(kUser) + ":" + (basic ? Md5Crypt(kPassword) : kPassword) + "\n");
    // The helper may run as nobody while the file belongs to root, so it must be readable by
    // others whatever the umask is.
    chmod(passwords.c_str(), 0644);
    // squid takes the first http_access rule that matches, so the order counts: a valid login is
    // allowed, and the rest reaches "deny all". This text replaces the open "allow all".
    access = std::string(basic ? "auth_param basic program /usr/lib/squid/basic_ncsa_auth "
                               : "auth_param digest program /usr/lib/squid/digest_file_auth ") +
             passwords + "\n" +
             (basic ? "auth_param basic realm fixture\n" : "auth_param digest realm fixture\n") +
             "acl authenticated proxy_auth REQUIRED\n"
             "http_access allow authenticated\n"
             "http_access deny all\n";
  }
  // A port free a moment ago may have been taken since: squid then cannot bind it and ends, and
  // the next one is tried. It logs that it accepts connections only once its port is bound, so
  // the proxy found there is this one.
  for (int attempt = 1;; ++attempt) {
    port_ = FreeLoopbackPort();
    std::ostringstream conf;
    // "cache deny all" makes squid fetch from the origin instead of answering from a stored copy.
    // "strip_query_terms off" keeps query strings in the logged URLs, so they can be compared with
    // what a test asked for.
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "logformat fixture %rm %ru %>Hs %un\n"
         << "access_log stdio:" << d << "/access.log fixture\n"
         << (geteuid() == 0 ? "cache_effective_user nobody\n" : "") << "coredump_dir " << d << "\n"
         << "cache deny all\n"
         << "pinger_enable off\n"
         << "shutdown_lifetime 0 seconds\n"
         // A CONNECT is logged only once its tunnel closes, and a download keeps its connections
         // for the next one: close a tunnel idle for 2 s so its line comes.
         << "read_timeout 2 seconds\n"
         << "visible_hostname fixture\n"
         << "strip_query_terms off\n"
         << access;
    WriteFile(d + "/squid.conf", conf.str());
    chmod((d + "/squid.conf").c_str(), 0644);
    // squid appends to this file, so a bind error from the attempt before would make a different
    // failure look like another port clash.
    std::filesystem::remove(d + "/cache.log");
    // With -N squid stays in the foreground, so process_ is the server itself and wait(0) tells
    // whether it still runs.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"});
    // The first looks can come before squid has created its log, so this relies on ReadFile
    // returning normally for a missing file.
    const auto listening = [&] {
      return ReadFile(d + "/cache.log").find("Accepting HTTP Socket connections") !=
             std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listening() && process_->wait(0) == -1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (listening() && process_->wait(0) == -1) return;
    const std::string log = ReadFile(d + "/cache.log");
    if (attempt == 5 || log.find("Address already in use") == std::string::npos)
      throw std::runtime_error("squid did not start: " + log);
  }
}

SquidProxy::~SquidProxy() = default;

// Without a user the result is just the address, and the password is ignored. The credentials go
// in unescaped, so a caller has to percent-encode characters such as '@' or '/'.
std::string SquidProxy::address(const std::string& user, const std::string& password) const {
  const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

std::vector<SquidProxy::Request> SquidProxy::accessLog() const {
  std::vector<Request> requests;
  std::istringstream lines(ReadFile(dir_.file("access.log")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Request request;
    // A line with fewer than four fields, such as one cut off after the URL, is left out.
    if (fields >> request.method >> request.url >> request.status >> request.user)
      requests.push_back(request);
  }
  return requests;
}

std::vector<SquidProxy::Request> SquidProxy::settledAccessLog() const {
  // Process id and counter make each marker URL unique, so one from an earlier call can't end the
  // wait: process 4321's second call asks for /log-barrier-4321-2. The returned list includes the
  // marker's own entry, which callers have to expect.
  static std::atomic<int> barriers{0};
  // Port 9 (discard) has no server on loopback: squid answers at once and logs it.
  const std::string barrier = "http://127.0.0.1:9/log-barrier-" + std::to_string(getpid()) + "-" +
                              std::to_string(++barriers);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
  const std::string credentials = std::string(kUser) + ":" + kPassword;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, barrier.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (authentication_ != Authentication::kNone) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
    // CURLAUTH_ANY lets curl first ask without credentials and then use the scheme named in
    // squid's 407 answer, so the same code serves Basic and Digest.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The result is ignored because an error answer is expected; what counts is the log line. If the
  // request never reached squid, the loop below throws after 30 seconds.
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<Request> requests = accessLog();
    for (const Request& request : requests)
      if (request.url == barrier) return requests;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("squid never logged " + barrier);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
