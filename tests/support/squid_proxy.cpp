#include "squid_proxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

std::string Md5Crypt(const std::string& password) {
  FILE* pipe = popen(("openssl passwd -apr1 '" + password + "'").c_str(), "r");
  if (!pipe) throw std::runtime_error("openssl passwd failed");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string hash = read ? line : "";
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  if (hash.empty()) throw std::runtime_error("openssl passwd gave nothing");
  return hash;
}

}  // namespace

SquidProxy::SquidProxy(Authentication authentication) {
  const std::string d = dir_.path();
  // Run as root, squid works as nobody: its folder must be theirs to write.
  chmod(d.c_str(), 0777);
  const bool basic = authentication == Authentication::kBasic;
  const std::string passwords = d + (basic ? "/basic.passwd" : "/digest.passwd");
  std::string access = "http_access allow all\n";
  if (authentication != Authentication::kNone) {
    WriteFile(passwords,
              std::string(kUser) + ":" + (basic ? Md5Crypt(kPassword) : kPassword) + "\n");
    chmod(passwords.c_str(), 0644);
    access = std::string(basic ? "auth_param basic program /usr/lib/squid/basic_ncsa_auth "
                               : "auth_param digest program /usr/lib/squid/digest_file_auth ") +
             passwords + "\n" +
             (basic ? "auth_param basic realm fixture\n" : "auth_param digest realm fixture\n") +
             "acl authenticated proxy_auth REQUIRED\n"
             "http_access allow authenticated\n"
             "http_access deny all\n";
  }
  port_ = FreeLoopbackPort();
  std::ostringstream conf;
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
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!LoopbackPortAccepts(port_)) {
    if (process_->wait(0) != -1 || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("squid did not start: " + ReadFile(d + "/cache.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SquidProxy::~SquidProxy() = default;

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
    if (fields >> request.method >> request.url >> request.status >> request.user)
      requests.push_back(request);
  }
  return requests;
}

}  // namespace test_support
