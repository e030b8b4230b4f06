// nginx from the system, started on free loopback ports for one test: plain HTTP and HTTPS with a
// certificate of a test CA made at start-up, serving files that the test writes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

// One line of the access log.
struct AccessRecord {
  std::string method;
  std::string uri;
  int status = 0;
  std::string range;  // the request's Range header, empty when none
  long long bodyBytes = 0;
  long long connection = 0;  // nginx's connection serial number
};

// Serves <root>/name at /name, and again at /slow/name at about 1 MiB/s per connection and at
// /crawl/name at about 256 KiB/s per request (nginx sends the first second's share at once, so a
// 1 MiB range takes about three seconds there, but no time at /slow/).
class NginxServer {
 public:
  NginxServer();  // throws std::runtime_error when nginx or openssl fails
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Writes size random bytes (from seed) as the file name; returns them.
  std::string addRandomFile(const std::string& name, std::size_t size, unsigned seed = 1);
  std::string httpUrl(const std::string& path) const;  // path starts with '/'
  std::string httpsUrl(const std::string& path) const;
  // The test CA's certificate: point SSL_CERT_FILE at it to trust the HTTPS listener.
  std::string caCertificate() const { return dir_.file("ca.pem"); }
  std::string root() const { return dir_.file("www"); }
  // Requests finished so far (nginx logs a request when it has sent the answer).
  std::vector<AccessRecord> accessLog() const;
  // The access log once it has stopped growing: three looks 100 ms apart alike, 10 s at most.
  // nginx logs a request after its answer went out, and one that a client cut while a rate limit
  // held the answer only when it next writes.
  std::vector<AccessRecord> settledAccessLog() const;

 private:
  TempDir dir_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
