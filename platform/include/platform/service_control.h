// Stopping a background service, in place of the Windows service control manager.
//
// The stop follows the manager's steps - connect, open the service, read its state, ask it to
// stop, wait until it has stopped - and answers which step failed. On Linux the manager is
// systemd, reached over D-Bus; a service "Name" is the unit "Name.service".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Results of StopService.
inline constexpr int kServiceStopDone = 0;  // stopped, not running, or gone while waiting
inline constexpr int kServiceManagerUnavailable = 1;
inline constexpr int kServiceOpenFailed = 2;
inline constexpr int kServiceStatusUnreadable = 3;
inline constexpr int kServiceStopRefused = 4;

enum class ServiceState : std::uint8_t {
  Running,   // active: a stop request is needed
  Stopping,  // on its way down
  Stopped,   // inactive or failed
  Other,     // starting, in maintenance, ...
};

// One connection to a service manager, used for one service.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual bool Connect() = 0;
  // Looks the service up; false when the manager does not know it (or the name is not valid).
  virtual bool OpenService(const std::string& name) = 0;
  // The opened service's state; nullopt when it cannot be read.
  virtual std::optional<ServiceState> QueryState() = 0;
  virtual bool RequestStop() = 0;
};

struct ServiceStopTiming {
  std::chrono::milliseconds bound{30000};  // the wait for "stopped" ends here at the latest
  std::chrono::milliseconds poll{200};
};

// Stops the service when it runs and waits until it reports stopped, its state can no longer
// be read or the bound has passed. Answers kServiceStopDone, or the code of the failed step.
int StopService(ServiceManager& manager, const std::string& name,
                const ServiceStopTiming& timing = {});

// systemd's manager (org.freedesktop.systemd1) on the D-Bus at busAddress, by default the
// system bus. Unit names are checked against systemd's character set before use; every reply is
// checked for its type; each call gives up after a few seconds.
std::unique_ptr<ServiceManager> MakeSystemdServiceManager(const std::string& busAddress = {});

}  // namespace platform
