// A service manager for tests of code that stops services: scripted answers, recorded calls.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace platform {

class FakeServiceManager final : public ServiceManager {
 public:
  bool connects = true;
  std::set<std::string> services;  // names OpenService finds
  // Answers of QueryState in turn; the last one repeats. Empty: unreadable.
  std::vector<std::optional<ServiceState>> states;
  bool stopAccepted = true;
  // "Connect", "OpenService <name>", "QueryState", "RequestStop", in order.
  std::vector<std::string> calls;

  bool Connect() override {
    calls.push_back("Connect");
    return connects;
  }
  bool OpenService(const std::string& name) override {
    calls.push_back("OpenService " + name);
    return services.count(name) != 0;
  }
  std::optional<ServiceState> QueryState() override {
    calls.push_back("QueryState");
    if (states.empty()) return std::nullopt;
    const std::optional<ServiceState> state = states[std::min(queries_, states.size() - 1)];
    ++queries_;
    return state;
  }
  bool RequestStop() override {
    calls.push_back("RequestStop");
    return stopAccepted;
  }

 private:
  std::size_t queries_ = 0;
};

}  // namespace platform
