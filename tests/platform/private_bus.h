// A private D-Bus message bus for one test, and stand-in services on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

// dbus-daemon on a socket in a scratch folder, allowing everything to everyone.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<test_support::ChildProcess> daemon_;
  std::string address_;
};

// platform_dbus_standin on the bus (see dbus_standin.cpp for the arguments after the address);
// the constructor returns once it owns its name.
class DbusStandIn {
 public:
  DbusStandIn(const PrivateBus& bus, const std::vector<std::string>& arguments);
  // The next line it printed (a call it answered), empty after timeoutMs.
  std::string nextLine(int timeoutMs = 5000) { return process_->readLine(timeoutMs); }

 private:
  std::unique_ptr<test_support::ChildProcess> process_;
};
