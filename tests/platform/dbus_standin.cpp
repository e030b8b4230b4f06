// platform_dbus_standin: plays a D-Bus service on a private bus for the platform tests, and
// prints every call it answers on standard output (one line each) after a first "ready" line.
//
//   platform_dbus_standin ADDRESS systemd UNIT=STATE[,FLAG]...
//     systemd's manager: GetUnit, StopUnit and the units' ActiveState. FLAGs: getfails (the
//     property cannot be read), badtype (ActiveState is a number), stopfails (StopUnit is
//     refused), stopsafter=N (after StopUnit the unit reports "deactivating" N times, then
//     "inactive"), vanishes (after StopUnit the unit is gone).
//   platform_dbus_standin ADDRESS portal MODE [URI] [DELAY_MS]
//     the desktop portal's FileChooser (version 3) and its OpenFile; MODE is the response code
//     to send (0 chosen, 1 cancelled, 2 other) after DELAY_MS, "error" (the call fails),
//     "silent" (the call is never answered), "vanish" (the portal leaves the bus without a
//     response), "old" (version 2, without folder mode) or "spoof" (another client on the bus
//     sends a response first, with file:///spoofed, then the portal answers 0).
#include <gio/gio.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Each UNIT=STATE argument becomes one entry. The flags stay as the command line set them;
// stopping, gone, state and stopsAfter change as calls are answered.
struct Unit {
  std::string state;
  bool getFails = false;
  bool badType = false;
  bool stopFails = false;
  // Number of ActiveState reads after StopUnit that still say "deactivating". At 0 the first read
  // after the stop already says "inactive".
  int stopsAfter = 0;
  bool vanishes = false;
  bool stopping = false;
  bool gone = false;
};

std::mutex mutex;  // the bus worker thread answers; the portal's delayed answer runs beside it
std::map<std::string, Unit> units;
// main fills these before it connects to the bus and nothing writes them later, so the filter and
// the delayed answer can read them without the lock.
std::string busAddress, portalMode, portalUri;
int portalDelayMs = 0;

// The flush matters when output goes to a pipe: the line would otherwise sit in the buffer while
// the reader waits for it. It also gets "vanishing" out before _exit, which does not flush stdio.
void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Letters and digits stay and every other byte becomes an underscore with two hex digits, so
// "a.service" ends in "a_2eservice". The loop uses unsigned char because isalnum is undefined for
// negative values.
std::string UnitPath(const std::string& name) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (const unsigned char c : name) {
    if (std::isalnum(c)) {
      path.push_back(static_cast<char>(c));
    } else {
      // Room for the underscore, two hex digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02x", c);
      path += escaped;
    }
  }
  return path;
}

// Takes over a floating body, which must be a tuple holding the return values. Sending does not
// consume the message, so the reference is dropped here.
void Reply(GDBusConnection* bus, GDBusMessage* call, GVariant* body) {
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
}

void Fail(GDBusConnection* bus, GDBusMessage* call, const char* name, const char* text) {
  GDBusMessage* reply = g_dbus_message_new_method_error_literal(call, name, text);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
}

// Escapes each configured name and compares paths, so nothing has to be unescaped. On a miss the
// name is left untouched. The pointer leads into the map, so the caller must hold the mutex while
// using it.
Unit* FindUnitByPath(const std::string& path, std::string* name) {
  for (auto& [unitName, unit] : units)
    if (UnitPath(unitName) == path && !unit.gone) {
      *name = unitName;
      return &unit;
    }
  return nullptr;
}

void HandleSystemd(GDBusConnection* bus, GDBusMessage* call, const std::string& member,
                   GVariant* body) {
  // Held for the whole call, because even a Get changes the unit once it is stopping.
  std::lock_guard lock(mutex);
  // The signature is checked before unpacking, as g_variant_get needs a format that matches the
  // value. A call with the right name but other arguments falls through to UnknownMethod.
  if (member == "GetUnit" && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const gchar* name = nullptr;
    // "&s" borrows the text from the body, so name must not be used after the body is released.
    g_variant_get(body, "(&s)", &name);
    Report(std::string("GetUnit ") + name);
    auto unit = units.find(name);
    if (unit == units.end() || unit->second.gone)
      return Fail(bus, call, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
    return Reply(bus, call, g_variant_new("(o)", UnitPath(name).c_str()));
  }
  if (member == "StopUnit" && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const gchar *name = nullptr, *mode = nullptr;
    g_variant_get(body, "(&s&s)", &name, &mode);
    Report(std::string("StopUnit ") + name + " " + mode);
    auto unit = units.find(name);
    // An unknown unit gets the same refusal as one marked stopfails.
    if (unit == units.end() || unit->second.stopFails)
      return Fail(bus, call, "org.freedesktop.DBus.Error.AccessDenied", "Refused.");
    unit->second.stopping = true;
    // From here on GetUnit answers NoSuchUnit and the unit's path no longer resolves.
    if (unit->second.vanishes) unit->second.gone = true;
    return Reply(bus, call, g_variant_new("(o)", "/org/freedesktop/systemd1/job/1"));
  }
  if (member == "Get" && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const gchar *interface = nullptr, *property = nullptr;
    g_variant_get(body, "(&s&s)", &interface, &property);
    std::string name;
    Unit* unit = FindUnitByPath(g_dbus_message_get_path(call), &name);
    Report("Get " + name + " " + property);
    // A vanished unit, a getfails unit and a property other than ActiveState all end in the same
    // error. The call has been reported by then, with an empty name if no unit matched.
    if (!unit || unit->getFails || std::string(property) != "ActiveState")
      return Fail(bus, call, "org.freedesktop.DBus.Error.UnknownObject", "No such unit.");
    // Answered before the stop countdown, so a badtype unit returns a number even after StopUnit.
    if (unit->badType) return Reply(bus, call, g_variant_new("(v)", g_variant_new_int32(1)));
    // The count is compared and then lowered. With stopsafter=2 the reads after StopUnit give
    // "deactivating", "deactivating", then "inactive" from there on.
    if (unit->stopping) unit->state = unit->stopsAfter-- > 0 ? "deactivating" : "inactive";
    return Reply(bus, call, g_variant_new("(v)", g_variant_new_string(unit->state.c_str())));
  }
  Fail(bus, call, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method.");
}

std::string OptionText(GVariant* options, const char* key) {
  GVariant* value = g_variant_lookup_value(options, key, nullptr);
  if (!value) return "<none>";
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    text = g_variant_get_boolean(value) ? "true" : "false";
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    text = g_variant_get_string(value, nullptr);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING))
    text = g_variant_get_bytestring(value);
  else
    text = "<" + std::string(g_variant_get_type_string(value)) + ">";
  g_variant_unref(value);
  return text;
}

void EmitResponse(GDBusConnection* bus, const std::string& destination, const std::string& request,
                  guint32 code, const std::string& uri) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  // Without a URI the results stay an empty dictionary, with no "uris" key at all.
  if (!uri.empty()) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
  }
  // The signal is addressed to the caller alone, not broadcast. Building the tuple also ends the
  // builder, so it needs no clearing.
  g_dbus_connection_emit_signal(bus, destination.c_str(), request.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", code, &results), nullptr);
  // Waits until the signal has been written out, so the "responded" or "spoofed" line is printed
  // after it.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void HandlePortal(GDBusConnection* bus, GDBusMessage* call, const std::string& member,
                  GVariant* body) {
  if (member == "Get" && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const gchar *interface = nullptr, *property = nullptr;
    g_variant_get(body, "(&s&s)", &interface, &property);
    Report(std::string("Get ") + interface + " " + property);
    // The version is returned whichever property was asked for; the report line shows which one it
    // was.
    return Reply(bus, call,
                 g_variant_new("(v)", g_variant_new_uint32(portalMode == "old" ? 2 : 3)));
  }
  if (member != "OpenFile" || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ssa{sv})")))
    return Fail(bus, call, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method.");
  const gchar *parent = nullptr, *title = nullptr;
  GVariant* options = nullptr;
  // The two strings are borrowed from the body, but "@a{sv}" hands out a reference of its own,
  // which is released after the report.
  g_variant_get(body, "(&s&s@a{sv})", &parent, &title, &options);
  const std::string token = OptionText(options, "handle_token");
  Report(std::string("OpenFile parent=") + parent + " title=" + title + " directory=" +
         OptionText(options, "directory") + " modal=" + OptionText(options, "modal") +
         " current_folder=" + OptionText(options, "current_folder") + " token=" + token);
  g_variant_unref(options);
  if (portalMode == "error")
    return Fail(bus, call, "org.freedesktop.DBus.Error.AccessDenied", "Portal refused.");
  if (portalMode == "silent") return;

  // Builds the request path from the caller's unique name and token: ":1.5" with token "t" gives
  // ".../request/1_5/t".
  std::string sender = g_dbus_message_get_sender(call) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // Sent before the thread starts, so the caller has the request handle ahead of any Response,
  // even with a delay of 0.
  Reply(bus, call, g_variant_new("(o)", request.c_str()));

  const std::string destination = g_dbus_message_get_sender(call);
  // The wait runs in its own thread so that the bus worker can go on answering. The thread is
  // detached and outlives this call, hence the copied strings; main never releases the connection.
  std::thread([bus, request, destination] {
    std::this_thread::sleep_for(std::chrono::milliseconds(portalDelayMs));
    if (portalMode == "vanish") {
      Report("vanishing");
      // Ending the process closes the connection, and the bus then drops the portal's name.
      _exit(0);
    }
    if (portalMode == "spoof") {
      // A second connection has its own unique name, so the caller sees this signal come from a
      // sender other than the portal.
      GDBusConnection* other = g_dbus_connection_new_for_address_sync(
          busAddress.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      EmitResponse(other, destination, request, 0, "file:///spoofed");
      Report("spoofed");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // atoi gives 0 for text without leading digits, so "old" would also answer 0 if its OpenFile
    // were called.
    const guint32 code = portalMode == "spoof" ? 0 : std::atoi(portalMode.c_str());
    EmitResponse(bus, destination, request, code, portalUri);
    Report("responded");
  }).detach();
}

bool systemdMode = false;

// Runs on GDBus's worker thread for messages in both directions. It owns the message: returning it
// passes it on, returning null means it was dealt with here.
GDBusMessage* Filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* destination = g_dbus_message_get_destination(message);
  const char* wanted = systemdMode ? "org.freedesktop.systemd1" : "org.freedesktop.portal.Desktop";
  // Only calls to the well-known name are answered. Others go on to GDBus's normal handling.
  if (!destination || std::string(destination) != wanted) return message;
  GVariant* body = g_dbus_message_get_body(message);
  // A call without arguments has no body. An empty tuple takes its place so the handlers can check
  // the type without testing for null.
  GVariant* empty = body ? nullptr : g_variant_ref_sink(g_variant_new("()"));
  const std::string member = g_dbus_message_get_member(message);
  if (systemdMode)
    HandleSystemd(bus, message, member, body ? body : empty);
  else
    HandlePortal(bus, message, member, body ? body : empty);
  if (empty) g_variant_unref(empty);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

// Exits with 64 for bad arguments and 1 if the bus cannot be reached or the name request fails.
int main(int argc, char** argv) {
  if (argc < 3) return 64;
  systemdMode = std::string(argv[2]) == "systemd";
  if (systemdMode) {
    for (int i = 3; i < argc; ++i) {
      std::string spec = argv[i];
      const auto equals = spec.find('=');
      if (equals == std::string::npos) return 64;
      Unit unit;
      std::string rest = spec.substr(equals + 1);
      const auto comma = rest.find(',');
      unit.state = rest.substr(0, comma);
      // Takes one flag off the front per pass: "active,badtype,stopsafter=2" leaves state "active"
      // and yields "badtype", then "stopsafter=2". Unknown flags are ignored.
      for (std::string flags = comma == std::string::npos ? "" : rest.substr(comma + 1);
           !flags.empty();) {
        const auto next = flags.find(',');
        const std::string flag = flags.substr(0, next);
        flags = next == std::string::npos ? "" : flags.substr(next + 1);
        unit.getFails |= flag == "getfails";
        unit.badType |= flag == "badtype";
        unit.stopFails |= flag == "stopfails";
        unit.vanishes |= flag == "vanishes";
        // 11 is the length of "stopsafter=", so atoi starts at the number.
        if (flag.starts_with("stopsafter=")) unit.stopsAfter = std::atoi(flag.c_str() + 11);
      }
      // A unit named twice keeps only its last specification.
      units[spec.substr(0, equals)] = unit;
    }
  } else {
    if (argc < 4) return 64;
    portalMode = argv[3];
    if (argc > 4) portalUri = argv[4];
    if (argc > 5) portalDelayMs = std::atoi(argv[5]);
  }

  busAddress = argv[1];
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "standin: %s\n", error->message);
    return 1;
  }
  // Installed before the name is requested, so no call to that name can arrive without the filter
  // in place.
  g_dbus_connection_add_filter(bus, Filter, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new(
          "(su)", systemdMode ? "org.freedesktop.systemd1" : "org.freedesktop.portal.Desktop", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "standin: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  // Printed once the name request has been answered, so a test that waits for this line does not
  // call too early.
  Report("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Only keeps the process alive, since calls are answered on the worker thread. Nothing quits the
  // loop: the process ends by a signal or by the "vanish" mode.
  g_main_loop_run(loop);
  return 0;
}
