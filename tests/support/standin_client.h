// Client of the stand-in of the maker's services (tools/service_standin): starts it on a free
// loopback port, reads back the requests it recorded and tells its endpoints how to misbehave.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent, without the '?'
  std::map<std::string, std::string> headers;
  std::string body;
  int overlapping = 0;  // other requests to the same path in progress when it arrived
};

class ServiceStandIn {
 public:
  // extraArguments go to service_standin.py (e.g. "--behaviour", "/QueryUser=fail").
  explicit ServiceStandIn(const std::vector<std::string>& extraArguments = {});

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the service base the stand-in plays.
  std::string baseUrl() const;
  std::string locatorUrl() const;      // the service locator file
  std::string geolocationUrl() const;  // the geolocation CSV
  std::string analyticsCollectorUrl() const;
  std::string exceptionUrl() const;  // where failure reports go
  // NAME=VALUE for every INSTALLER_* address variable, pointing at the stand-in (for children).
  std::vector<std::string> environment() const;

  // Every request recorded so far, oldest first; with path given only those to that path.
  std::vector<RecordedRequest> requests(const std::string& path = {}) const;
  void clearRequests() const;

  // mode: normal, fail, empty, garbage, body (answers body), slow (normal after delaySeconds),
  // html (a 200 HTML page), notfound (404), silent (closes the connection without an answer).
  // count > 0 limits the behaviour to that many requests.
  void setBehaviour(const std::string& path, const std::string& mode, double delaySeconds = 0,
                    int count = 0, const std::string& body = {}) const;
  // JSON merged into the stand-in's settings, e.g. {"product": {"Software_name": "X"}}.
  void updateSettings(const std::string& json) const;

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// Sets the INSTALLER_* address variables of this process to the stand-in's addresses for the
// lifetime of the object (objects created meanwhile read them), restoring them afterwards.
class StandInEnvironment {
 public:
  explicit StandInEnvironment(const ServiceStandIn& standIn);

 private:
  SavedEnvironment saved_;
};

// One request to a loopback address: the status (0 when it could not be made) and the body.
std::pair<long, std::string> HttpRequest(const std::string& method, const std::string& url,
                                         const std::string& body = {});

}  // namespace test_support
