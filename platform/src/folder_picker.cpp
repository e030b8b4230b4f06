/*
 * Asks the user for a folder and waits for the answer on the calling thread. DesktopFolderPicker
 * first tries the desktop portal over D-Bus through PortalSession; if that fails it runs zenity,
 * and if that fails too, kdialog. Only Failed moves on to the next way, while a choice or a cancel
 * ends the search. The waits for portal replies and for the helper programs are cut into slices of
 * about 50 ms, between which options.whileWaiting runs, so a caller can keep its own window alive.
 */
#include "platform/folder_picker.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_session.h"

namespace platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr std::uint32_t kDirectoryModeVersion = 3;  // the first to know "directory"
constexpr std::size_t kMaxPickerOutput = 65536;

// Failed means this way could not get an answer, so another may be tried; Cancelled counts as the
// user's answer and is final.
enum class Outcome { Chosen, Cancelled, Failed };

bool IsUsablePath(const std::string& path) {
  // PATH_MAX counts the closing zero, so a path of exactly that length is already too long.
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) return false;
  // Read as unsigned, since the bytes of a UTF-8 letter could be negative as plain char and would
  // then pass for control characters.
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// One conversation with the portal on a main context of its own, so that its replies and
// signals are handled here, on the calling thread, and nowhere else.
class PortalSession {
 public:
  explicit PortalSession(const FolderPickerOptions& options)
      : options_(options), context_(g_main_context_new()), tick_(g_timeout_source_new(50)) {
    // Must come before the connection and its calls: GDBus delivers replies and signals to the
    // context that is the thread default when the call or subscription is made.
    g_main_context_push_thread_default(context_);
    // Wakes the loop regularly so whileWaiting runs even when nothing arrives.
    g_source_set_callback(
        tick_, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
    g_source_attach(tick_, context_);
  }

  ~PortalSession() {
    // The callbacks hold a raw pointer to this object, so they are detached first. Without a
    // connection the list is empty, because Watch runs only after Connect succeeded.
    for (const guint subscription : subscriptions_)
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_source_destroy(tick_);
    g_source_unref(tick_);
    // Runs whatever is still queued, without blocking, while the context is still the thread
    // default. The tick is gone by then, so it cannot add more work.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // A copy would release the context and the connection twice, and the callbacks would still point
  // to the first object.
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  Outcome Pick(std::string* path) {
    std::string address = options_.sessionBusAddress;
    if (address.empty()) {
      // Acting for another user as root, there is no portal to ask: the user's bus admits only
      // its owner, and portals refuse callers whose process they cannot inspect.
      std::optional<UserAccount> account;
      // An address given in the options skips this test. Otherwise both a failed lookup and a
      // found account rule the portal out.
      if (FindInvokingUser(&account) != 0 || account) return Outcome::Failed;
      if (const char* own = getenv("DBUS_SESSION_BUS_ADDRESS")) address = own;
    }
    // The order matters: KnowsDirectoryMode makes a call on the connection that Connect opens.
    if (address.empty() || !Connect(address) || !KnowsDirectoryMode()) return Outcome::Failed;

    // Shared by all sessions in the process, so two picks never use the same token. With pid 4242
    // the first one ends in "_4242_1".
    static std::atomic<unsigned> serial{0};
    const std::string token =
        "lumarest_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    // The portal derives the request path from the caller's bus name: ":1.42" becomes "1_42",
    // followed by the token.
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without the ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    requestPaths_.push_back(std::string(kPortalPath) + "/request/" + sender + "/" + token);

    // Subscribed before OpenFile is sent, so an answer that overtakes the method's reply is not
    // lost. The sender is left open here because PortalAnswer checks it later.
    Watch(nullptr, "org.freedesktop.portal.Request", "Response", nullptr, OnResponse);
    Watch("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", kPortal,
          OnOwnerChanged);

    // The timeout covers only the portal's reply that it took the request. The user's choice,
    // awaited further down, has no time limit.
    GVariant* handle =
        Call(kPortal, kPortalPath, kFileChooser, "OpenFile", OpenFileArguments(token), "(o)",
             static_cast<int>(options_.portalAnswerTimeout.count()));
    if (!handle) return Outcome::Failed;
    const gchar* returned = nullptr;
    // "&o" lends a pointer into handle, so the string is copied into requestPaths_ before handle
    // is released.
    g_variant_get(handle, "(&o)", &returned);
    requestPaths_.push_back(returned);  // older portals choose their own path
    g_variant_unref(handle);

    // Only the portal itself may answer: a Response from anyone else on the bus is ignored.
    GVariant* owner = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kPortal), "(s)", 5000);
    if (!owner) return Outcome::Failed;
    const gchar* ownerName = nullptr;
    g_variant_get(owner, "(&s)", &ownerName);
    portalOwner_ = ownerName;
    g_variant_unref(owner);

    // Points into responses_. Pump returns as soon as the answer is found, so no later push_back
    // can move the element while it is in use.
    const Response* answer = nullptr;
    // The answer is looked for first, so one that has arrived still counts if the portal has gone
    // away in the meantime.
    Pump([&] {
      answer = PortalAnswer();
      return answer || portalGone_ || g_dbus_connection_is_closed(bus_);
    });
    // Code 0 carries a choice, 1 is a cancel by the user, and anything higher lets the helper
    // programs have a try.
    if (!answer || answer->code > 1) return Outcome::Failed;
    if (answer->code == 1) return Outcome::Cancelled;
    gchar* file = g_filename_from_uri(answer->uri.c_str(), nullptr, nullptr);
    *path = file ? file : "";
    g_free(file);
    // The user has already answered, so an unusable path counts as cancelled; Failed would open a
    // second dialog.
    return IsUsablePath(*path) ? Outcome::Chosen : Outcome::Cancelled;
  }

 private:
  struct Response {
    std::string sender, path, uri;
    guint32 code = 2;
  };

  bool Connect(const std::string& address) {
    // A private connection, not the shared one, so the destructor may close it. The message bus
    // flag makes GDBus register with the bus and get the unique name that Pick needs.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return bus_ != nullptr;
  }

  bool KnowsDirectoryMode() {
    GVariant* reply = Call(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kFileChooser, "version"), "(v)",
                           static_cast<int>(options_.portalAnswerTimeout.count()));
    if (!reply) return false;
    GVariant* version = nullptr;
    g_variant_get(reply, "(v)", &version);
    // The type is tested first, because g_variant_get_uint32 may only be used on a uint32.
    const bool knows = g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32) &&
                       g_variant_get_uint32(version) >= kDirectoryModeVersion;
    g_variant_unref(version);
    g_variant_unref(reply);
    return knows;
  }

  GVariant* OpenFileArguments(const std::string& token) const {
    // The returned variant has a floating reference, which g_dbus_connection_call takes over, so
    // Pick does not release it. g_variant_new also uses up the builder.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&builder, "{sv}", "modal",
                          g_variant_new_boolean(options_.parentWindow != 0));
    // Left out when empty, so the portal chooses where to start. The value is a byte string, as
    // file names need not be valid UTF-8.
    const std::string start = ToNativePath(options_.startFolder);
    if (!start.empty())
      g_variant_builder_add(&builder, "{sv}", "current_folder",
                            g_variant_new_bytestring(start.c_str()));
    // Window 0x3a00007 becomes "x11:3a00007"; an empty text means no parent. At most 4 + 16
    // characters and the zero are needed.
    char parent[32] = "";
    if (options_.parentWindow != 0)
      g_snprintf(parent, sizeof parent, "x11:%llx",
                 static_cast<unsigned long long>(options_.parentWindow));
    return g_variant_new("(ssa{sv})", parent, "", &builder);
  }

  // Runs the context until done() holds, calling whileWaiting between rounds.
  template <class Done>
  void Pump(Done done) {
    // done() is tested before blocking, so a condition that already holds returns at once.
    // Otherwise the tick ends the wait after at most about 50 ms.
    while (!done()) {
      g_main_context_iteration(context_, TRUE);
      if (options_.whileWaiting) options_.whileWaiting();
    }
  }

  // The reply of a method call if it came within timeoutMs with the right type, else null.
  GVariant* Call(const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* arguments, const char* replyType, int timeoutMs) {
    // Lives on the stack, which works only because Pump does not return before the callback has
    // run. Leaving earlier would let the callback write to a dead frame.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        bus_, destination, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          pending->done = true;
        },
        &pending);
    // Ends in every case, since GDBus also completes the call on a timeout or error, with a null
    // reply. A reply that is not null belongs to the caller, who must unref it.
    Pump([&] { return pending.done; });
    return pending.reply;
  }

  void Watch(const char* sender, const char* interface, const char* member, const char* arg0,
             GDBusSignalCallback callback) {
    // The object path is left open, because the portal may answer on a path other than the
    // predicted one.
    subscriptions_.push_back(
        g_dbus_connection_signal_subscribe(bus_, sender, interface, member, nullptr, arg0,
                                           G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr));
  }

  static void OnResponse(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                         const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalSession*>(data);
    // g_variant_get needs a matching type, and any peer on the bus may send a signal of this name
    // with other contents.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Response response;
    response.sender = sender ? sender : "";
    response.path = path;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
    // Null when the key is missing or of another type, as after a cancel; the uri then stays
    // empty. Only the first entry is used.
    if (GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY)) {
      if (g_variant_n_children(uris) > 0) {
        GVariant* first = g_variant_get_child_value(uris, 0);
        response.uri = g_variant_get_string(first, nullptr);
        g_variant_unref(first);
      }
      g_variant_unref(uris);
    }
    g_variant_unref(results);
    self->responses_.push_back(std::move(response));
  }

  static void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // An empty new owner means the name was given up, so no answer can be expected and Pick stops
    // waiting.
    if (*after == '\0') static_cast<PortalSession*>(data)->portalGone_ = true;
  }

  // The portal's own Response to this request, once it arrived.
  const Response* PortalAnswer() const {
    for (const Response& response : responses_) {
      // Sender and path must both match. This needs portalOwner_, so Pick asks for the owner
      // before it looks for an answer.
      if (response.sender != portalOwner_) continue;
      for (const std::string& path : requestPaths_)
        if (response.path == path) return &response;
    }
    return nullptr;
  }

  // Borrowed, not copied: the caller's options must outlive the session.
  const FolderPickerOptions& options_;
  GMainContext* context_;
  GSource* tick_;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> subscriptions_;
  std::vector<std::string> requestPaths_;
  std::string portalOwner_;
  std::vector<Response> responses_;
  bool portalGone_ = false;
};

// zenity or kdialog as the invoking user: the chosen folder on standard output, exit code 1
// for "cancelled".
Outcome RunPickerProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         const FolderPickerOptions& options, std::string* path) {
  ProcessStartInfo info;
  info.applicationPath = program;
  info.runAs = RunAs::InvokingUser;
  info.captureOutput = true;
  if (!BuildCommandLine(arguments, &info.commandLine)) return Outcome::Failed;
  Process process;
  if (CreateProcess(info, &process) != 0) return Outcome::Failed;
  std::string output, chunk;
  while (process.readOutput(&chunk, 50)) {
    // Text beyond the cap is dropped, but reading goes on so that the program does not block on a
    // full pipe.
    if (output.size() < kMaxPickerOutput)
      output += chunk.substr(0, kMaxPickerOutput - output.size());
    chunk.clear();
    if (options.whileWaiting) options.whileWaiting();
  }
  // Output can end before the program does, and the exit code is needed next.
  while (process.wait(50) == ExitWait::TimedOut)
    if (options.whileWaiting) options.whileWaiting();
  if (process.exitCode() == 1) return Outcome::Cancelled;
  if (process.exitCode() != 0) return Outcome::Failed;
  // Removes the line end the program prints after the path; left in place, IsUsablePath would
  // refuse it as a control character.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  *path = output;
  return IsUsablePath(output) ? Outcome::Chosen : Outcome::Cancelled;
}

class DesktopFolderPicker final : public FolderPicker {
 public:
  FolderPickResult Pick(const FolderPickerOptions& options, std::wstring* folder) override {
    std::string path;
    // The session is a temporary, so its connection and context are gone before any helper program
    // starts.
    Outcome outcome = PortalSession(options).Pick(&path);
    if (outcome == Outcome::Failed && CanShowPrograms()) {
      const std::wstring start = options.startFolder;
      const std::wstring zenity = FindProgramOnPath(L"zenity");
      if (!zenity.empty()) {
        std::vector<std::wstring> arguments = {L"zenity", L"--file-selection", L"--directory"};
        // The closing slash makes zenity open the folder itself: "/srv/data" is passed as
        // "--filename=/srv/data/".
        if (!start.empty())
          arguments.push_back(L"--filename=" + start + (start.back() == L'/' ? L"" : L"/"));
        outcome = RunPickerProgram(zenity, arguments, options, &path);
      }
      const std::wstring kdialog = FindProgramOnPath(L"kdialog");
      // Reached with Failed both when zenity is not installed and when it ran without giving an
      // answer.
      if (outcome == Outcome::Failed && !kdialog.empty()) {
        std::vector<std::wstring> arguments = {L"kdialog"};
        if (options.parentWindow != 0)
          arguments.insert(arguments.end(), {L"--attach", std::to_wstring(options.parentWindow)});
        // The start folder is the argument of this option, so it has to follow directly.
        arguments.push_back(L"--getexistingdirectory");
        if (!start.empty()) arguments.push_back(start);
        outcome = RunPickerProgram(kdialog, arguments, options, &path);
      }
    }
    switch (outcome) {
      case Outcome::Chosen:
        *folder = FromNativePath(path);
        return FolderPickResult::Chosen;
      case Outcome::Cancelled:
        return FolderPickResult::Cancelled;
      case Outcome::Failed:
        break;
    }
    return FolderPickResult::Unavailable;
  }

 private:
  // The programs need a display in the environment they get.
  static bool CanShowPrograms() {
    // Looks at the invoking user's environment, not this process's own, because the programs run
    // as that user.
    std::optional<UserAccount> account;
    std::vector<std::string> environment;
    long error = 0;
    return InvokingUserEnvironment(&account, &environment, &error) &&
           !EnvironmentValue(environment, "DISPLAY").empty();
  }
};

}  // namespace

std::unique_ptr<FolderPicker> MakeDesktopFolderPicker() {
  return std::make_unique<DesktopFolderPicker>();
}

}  // namespace platform
