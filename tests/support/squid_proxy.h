// squid from the system on a free loopback port for one test: an HTTP proxy that wants the
// credentials of one user (Basic or Digest) or none, tunnels HTTPS with CONNECT, keeps nothing
// in a cache and logs every request it answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

class SquidProxy {
 public:
  enum class Authentication { kBasic, kDigest, kNone };
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret";

  explicit SquidProxy(Authentication authentication = Authentication::kBasic);
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  int port() const { return port_; }
  // http://USER:PASSWORD@127.0.0.1:PORT; without credentials when user is empty.
  std::string address(const std::string& user = kUser,
                      const std::string& password = kPassword) const;

  struct Request {
    std::string method;
    std::string url;  // the absolute address, or host:port of a CONNECT
    int status = 0;
    std::string user;  // "-" when none was accepted
  };
  // Requests logged so far, in order. squid logs a request a moment after its answer went out (a
  // tunnel once it closes).
  std::vector<Request> accessLog() const;
  // Every request answered before this call, once logged: a request of the fixture's own goes
  // through the proxy (to an address nobody serves) and the log is read once it holds that one.
  // Tunnels still open are not in it.
  std::vector<Request> settledAccessLog() const;

 private:
  TempDir dir_;
  Authentication authentication_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
