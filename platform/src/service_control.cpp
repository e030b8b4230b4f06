/*
 * Stops a systemd service over D-Bus and waits a bounded time for it to end. StopService drives a
 * ServiceManager in a fixed order: Connect, OpenService, QueryState, RequestStop, then repeated
 * QueryState calls. The systemd implementation carries state between these steps: the connection,
 * the unit name and the unit's object path, which the later calls rely on. D-Bus errors are
 * reduced to null, empty or false results, which StopService turns into its own codes.
 */
#include "platform/service_control.h"

#include <gio/gio.h>

#include <thread>

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// systemd's unit names: letters, digits and ":-_.\@", at most 255 characters with the suffix.
bool IsUnitName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view(":-_.\\@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A unit that is reloading or refreshing is still up, so it counts as running. States not listed
// here, such as "activating", become Other.
ServiceState StateOf(std::string_view activeState) {
  if (activeState == "active" || activeState == "reloading" || activeState == "refreshing")
    return ServiceState::Running;
  if (activeState == "deactivating") return ServiceState::Stopping;
  if (activeState == "inactive" || activeState == "failed") return ServiceState::Stopped;
  return ServiceState::Other;
}

class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::string address) : address_(std::move(address)) {}
  ~SystemdServiceManager() override {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  bool Connect() override {
    // Both branches yield a string allocated by GLib, so the one g_free below fits either. An
    // empty address_ means the system bus.
    gchar* address = address_.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)
                         : g_strdup(address_.c_str());
    if (!address) return false;
    // A private connection: the shared one would end the process when the bus goes away.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus_ != nullptr;
  }

  bool OpenService(const std::string& name) override {
    unit_ = name + ".service";
    // The limit covers the suffix too: ".service" takes 8 of the 255 characters, leaving 247 for
    // the name. The empty name needs its own test because ".service" alone would pass IsUnitName.
    if (!bus_ || name.empty() || !IsUnitName(unit_)) return false;
    // GetUnit finds only units that systemd has loaded, so OpenService also fails for an installed
    // unit that is not loaded.
    GVariant* reply = Call(kManagerPath, kManagerInterface, "GetUnit",
                           g_variant_new("(s)", unit_.c_str()), "(o)");
    if (!reply) return false;
    const gchar* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied into unitPath_ before the reply
    // is released.
    g_variant_get(reply, "(&o)", &path);
    unitPath_ = path;
    g_variant_unref(reply);
    return true;
  }

  std::optional<ServiceState> QueryState() override {
    // A path is present only after OpenService has succeeded, which also means that bus_ is set.
    if (unitPath_.empty()) return std::nullopt;
    GVariant* reply = Call(unitPath_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kUnitInterface, "ActiveState"), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    // Properties.Get wraps its result in a variant; this unpacks it into a new reference, released
    // apart from the reply.
    g_variant_get(reply, "(v)", &value);
    std::optional<ServiceState> state;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      state = StateOf(g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    g_variant_unref(reply);
    return state;
  }

  bool RequestStop() override {
    if (unitPath_.empty()) return false;
    // The reply only says that a stop job was queued, not that the service has ended; StopService
    // polls for that. In "replace" mode the job takes the place of a conflicting one already
    // queued.
    GVariant* reply = Call(kManagerPath, kManagerInterface, "StopUnit",
                           g_variant_new("(ss)", unit_.c_str(), "replace"), "(o)");
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  // The reply when it came in time and has the expected type, else null.
  GVariant* Call(const char* path, const char* interface, const char* method, GVariant* arguments,
                 const char* replyType) {
    // The call takes over the floating reference of the arguments, so callers release only the
    // reply.
    return g_dbus_connection_call_sync(bus_, kSystemd, path, interface, method, arguments,
                                       G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeoutMs, nullptr, nullptr);
  }

  std::string address_;
  GDBusConnection* bus_ = nullptr;
  std::string unit_;
  std::string unitPath_;
};

}  // namespace

int StopService(ServiceManager& manager, const std::string& name, const ServiceStopTiming& timing) {
  if (!manager.Connect()) return kServiceManagerUnavailable;
  if (!manager.OpenService(name)) return kServiceOpenFailed;
  const std::optional<ServiceState> state = manager.QueryState();
  if (!state) return kServiceStatusUnreadable;
  // Only a running service is asked to stop. Stopped, Stopping and Other all return here without a
  // request or a wait.
  if (*state != ServiceState::Running) return kServiceStopDone;
  if (!manager.RequestStop()) return kServiceStopRefused;

  // The steady clock keeps the bound unaffected by changes to the system time. The bound is tested
  // before each sleep, so the wait can run over by one poll interval plus one call of up to 5
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + timing.bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(timing.poll);
    const std::optional<ServiceState> now = manager.QueryState();
    // systemd may unload a unit once it has stopped, after which its state can't be read, so a
    // failed query ends the wait too.
    if (!now || *now == ServiceState::Stopped) break;
  }
  return kServiceStopDone;
}

std::unique_ptr<ServiceManager> MakeSystemdServiceManager(const std::string& busAddress) {
  return std::make_unique<SystemdServiceManager>(busAddress);
}

}  // namespace platform
