/*
 * Starts a D-Bus daemon of its own for a test and then helper processes that connect to it. The
 * daemon's configuration is written to a scratch folder, its address is read from its output, and
 * that address is passed to each helper. Both constructors wait for a first output line, so a
 * finished object is ready for use; otherwise they throw.
 */
#include "private_bus.h"

#include <fstream>
#include <stdexcept>

PrivateBus::PrivateBus() {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(dir_.file("bus.conf")) << "<busconfig>\n"
                                          "  <type>custom</type>\n"
                                          "  <listen>unix:dir="
                                       << dir_.path()
                                       << "</listen>\n"
                                          "  <auth>EXTERNAL</auth>\n"
                                          "  <policy context=\"default\">\n"
                                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                          "    <allow eavesdrop=\"true\"/>\n"
                                          "    <allow own=\"*\"/>\n"
                                          "    <allow user=\"*\"/>\n"
                                          "  </policy>\n"
                                          "</busconfig>\n";
  // --nofork keeps the daemon as the direct child, and --print-address=1 sends its address to
  // standard output, where readLine picks it up.
  daemon_ = std::make_unique<test_support::ChildProcess>(
      std::vector<std::string>{DBUS_DAEMON, "--config-file=" + dir_.file("bus.conf"), "--nofork",
                               "--nopidfile", "--print-address=1"});
  address_ = daemon_->readLine();
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

DbusStandIn::DbusStandIn(const PrivateBus& bus, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {DBUS_STANDIN, bus.address()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<test_support::ChildProcess>(argv);
  if (process_->readLine() != "ready") throw std::runtime_error("the D-Bus stand-in did not start");
}
