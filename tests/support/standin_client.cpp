#include "standin_client.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string ControlUrl(const ServiceStandIn& standIn, const std::string& what) {
  return standIn.baseUrl() + "/_control/" + what;
}

void ExpectOk(const std::pair<long, std::string>& answer, const std::string& what) {
  if (answer.first != 200)
    throw std::runtime_error("stand-in refused " + what + ": " + std::to_string(answer.first) +
                             " " + answer.second);
}

// The NAME of each NAME=VALUE assignment.
std::vector<std::string> NamesOf(const std::vector<std::string>& assignments) {
  std::vector<std::string> names;
  for (const std::string& assignment : assignments)
    names.push_back(assignment.substr(0, assignment.find('=')));
  return names;
}

}  // namespace

std::pair<long, std::string> HttpRequest(const std::string& method, const std::string& url,
                                         const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return {0, {}};
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return {status, reply};
}

ServiceStandIn::ServiceStandIn(const std::vector<std::string>& extraArguments) {
  std::vector<std::string> argv = {"python3",
                                   SourceDir() + "/tools/service_standin/service_standin.py"};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<ChildProcess>(argv);
  // Generous: a loaded machine can take many seconds to start Python.
  const std::string line = process_->readLine(60000);
  port_ = atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("stand-in did not announce its port: '" + line + "'");
}

std::string ServiceStandIn::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string ServiceStandIn::locatorUrl() const {
  return baseUrl() + "/downloads/service/softwarelog.txt";
}
std::string ServiceStandIn::geolocationUrl() const { return baseUrl() + "/csv"; }
std::string ServiceStandIn::analyticsCollectorUrl() const { return baseUrl() + "/collect"; }
std::string ServiceStandIn::exceptionUrl() const { return baseUrl() + "/api/exception/send"; }

std::vector<std::string> ServiceStandIn::environment() const {
  return {"INSTALLER_SERVICE_BASE=" + baseUrl(), "INSTALLER_SERVICE_LOCATOR_URL=" + locatorUrl(),
          "INSTALLER_GEOLOCATION_URL=" + geolocationUrl(),
          "INSTALLER_ANALYTICS_COLLECTOR_URL=" + analyticsCollectorUrl(),
          "INSTALLER_EXCEPTION_URL=" + exceptionUrl()};
}

std::vector<RecordedRequest> ServiceStandIn::requests(const std::string& path) const {
  const auto answer = HttpRequest("GET", ControlUrl(*this, "requests"));
  ExpectOk(answer, "requests");
  std::vector<RecordedRequest> result;
  std::istringstream lines(answer.second);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto record = nlohmann::json::parse(line);
    if (!path.empty() && record.at("path") != path) continue;
    RecordedRequest request;
    request.method = record.at("method");
    request.path = record.at("path");
    request.query = record.at("query");
    request.body = record.at("body");
    request.overlapping = record.value("overlapping", 0);
    for (const auto& [name, value] : record.at("headers").items()) request.headers[name] = value;
    result.push_back(std::move(request));
  }
  return result;
}

void ServiceStandIn::clearRequests() const {
  ExpectOk(HttpRequest("DELETE", ControlUrl(*this, "requests")), "clearing requests");
}

void ServiceStandIn::setBehaviour(const std::string& path, const std::string& mode,
                                  double delaySeconds, int count, const std::string& body) const {
  nlohmann::json order = {{"path", path}, {"mode", mode}, {"delay", delaySeconds}, {"body", body}};
  if (count > 0) order["count"] = count;
  ExpectOk(HttpRequest("POST", ControlUrl(*this, "behaviour"), order.dump()), "behaviour");
}

void ServiceStandIn::updateSettings(const std::string& json) const {
  ExpectOk(HttpRequest("POST", ControlUrl(*this, "settings"), json), "settings");
}

StandInEnvironment::StandInEnvironment(const ServiceStandIn& standIn)
    : saved_(NamesOf(standIn.environment())) {
  for (const std::string& assignment : standIn.environment()) {
    const auto equals = assignment.find('=');
    setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
  }
}

}  // namespace test_support
