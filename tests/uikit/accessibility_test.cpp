// The AT-SPI bridge against a bus of the test's own (a plain dbus-daemon as the accessibility
// bus), read with GDBus as an assistive technology reads it: a window's tree with roles, names,
// states, values and texts, actions done on the window's thread, events from setters called on
// other threads, and a window closing while a client keeps reading it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accessibility.h"
#include "test_support.h"
#include "test_window.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::TestWindow;

constexpr char kRoot[] = "/org/a11y/atspi/accessible/root";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";

// One bus and one client serve the whole suite. A test first opens a window, then stores the
// bridge's bus name in bridge_, through which the instance helpers send their requests. Signals
// gather in a list that is not emptied between tests, so expectations include the object's path to
// tell their own events from others.
class AccessibilityBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
    // With --nofork the child is the daemon itself, not a parent that exits at once;
    // --print-address=1 writes the address to standard output, where readLine picks it up.
    bus_ = new test_support::ChildProcess(
        {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = bus_->readLine(10000);
    ASSERT_FALSE(address.empty());
    // The bridge starts with the first window and finds the bus here.
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    // The message bus flag makes GDBus register with the daemon, which gives this connection the
    // unique name that Bridge() later compares with.
    client_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(client_);
    // With every filter null, all signals reach the callback, which sorts them itself. It runs in
    // the main context of the subscribing thread, so signals are recorded when that context is
    // iterated, as Saw does, and not during the blocking calls.
    g_dbus_connection_signal_subscribe(
        client_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
           const gchar* member, GVariant* body, gpointer) {
          if (!g_str_has_prefix(interface, "org.a11y.atspi.Event.")) return;
          const gchar* detail = nullptr;
          gint32 detail1 = 0;
          GVariant* data = nullptr;
          // The format has to match the body's type exactly. detail points into body and is not
          // freed, while data is a reference of its own that must be released.
          g_variant_get(body, "(&siiv@a{sv})", &detail, &detail1, nullptr, &data, nullptr);
          // Integers alone become text and other types leave the value blank. A progress bar set
          // to 70 is recorded as PropertyChange:accessible-value:0:70@ and its path.
          std::string value = g_variant_is_of_type(data, G_VARIANT_TYPE_INT32)
                                  ? std::to_string(g_variant_get_int32(data))
                                  : "";
          g_variant_unref(data);
          std::lock_guard lock(signalsMutex_);
          signals_.push_back(std::string(member) + ":" + detail + ":" + std::to_string(detail1) +
                             ":" + value + "@" + path);
        },
        nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    g_object_unref(client_);
    delete bus_;
    unsetenv("AT_SPI_BUS_ADDRESS");
  }

  // The bus name of the bridge: the one that answers for the application's root.
  static std::string Bridge() {
    std::string found;
    uikit_test::WaitFor([&] {
      GVariant* names = g_dbus_connection_call_sync(client_, "org.freedesktop.DBus",
                                                    "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                    "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      GVariantIter* iter = nullptr;
      g_variant_get(names, "(as)", &iter);
      const gchar* name = nullptr;
      while (g_variant_iter_next(iter, "&s", &name)) {
        // Names without a leading colon are aliases of connections that also appear under their
        // unique name, and the client itself offers no accessible objects.
        if (name[0] != ':' || name == std::string(g_dbus_connection_get_unique_name(client_)))
          continue;
        // An error reply comes back as null, so getting a role at all marks the bridge; the number
        // does not matter.
        if (GVariant* role = Call(name, kRoot, kAccessible, "GetRole", nullptr, "(u)")) {
          g_variant_unref(role);
          found = name;
        }
      }
      g_variant_iter_free(iter);
      g_variant_unref(names);
      return !found.empty();
    });
    return found;
  }

  // Blocks for up to five seconds. Returns a reference the caller must release, or null when the
  // call fails, times out or the reply has another type than the one given. A fresh variant from
  // g_variant_new is floating and is consumed by the call, so callers do not release their
  // parameters.
  static GVariant* Call(const std::string& name, const std::string& path, const char* interface,
                        const char* method, GVariant* parameters, const char* reply) {
    return g_dbus_connection_call_sync(client_, name.c_str(), path.c_str(), interface, method,
                                       parameters, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }
  GVariant* Property(const std::string& path, const char* interface, const char* property) {
    GVariant* reply = Call(bridge_, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps the property in a variant. The unwrapped value holds its own reference, so it
    // outlives the reply and is the caller's to release.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string Name(const std::string& path) {
    GVariant* value = Property(path, kAccessible, "Name");
    // A failed request gives a question mark, to tell it from a control whose name is empty.
    std::string name = value ? g_variant_get_string(value, nullptr) : "?";
    if (value) g_variant_unref(value);
    return name;
  }
  std::uint32_t Role(const std::string& path) {
    GVariant* reply = Call(bridge_, path, kAccessible, "GetRole", nullptr, "(u)");
    // Stays 0 when the request fails, which the closing test uses to see that an object is gone.
    std::uint32_t role = 0;
    if (reply) g_variant_get(reply, "(u)", &role);
    if (reply) g_variant_unref(reply);
    return role;
  }
  bool HasState(const std::string& path, int state) {
    GVariant* reply = Call(bridge_, path, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariant* array = g_variant_get_child_value(reply, 0);
    gsize count = 0;
    auto* bits =
        static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
    // The states come as two 32-bit words, lowest first: state 25 is bit 25 of the first word, and
    // state 40 would be bit 8 of the second. The length is checked before a word is read, and bits
    // points into array, so array is released afterwards.
    const bool set = count == 2 && (bits[state / 32] >> (state % 32)) & 1;
    g_variant_unref(array);
    g_variant_unref(reply);
    return set;
  }
  // An empty list means either no children or a failed request. The paths are borrowed from the
  // reply and copied into strings before it is released; the bus name in each pair is skipped.
  std::vector<std::string> Children(const std::string& path) {
    std::vector<std::string> children;
    GVariant* reply = Call(bridge_, path, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return children;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* child = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", nullptr, &child)) children.push_back(child);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return children;
  }
  // The object of a control, found by its name (AccessibleId) below path.
  std::string Find(const std::string& path, const std::string& id) {
    // Searches depth first, testing a child before what lies below it, and stops at the first
    // match. Each object visited costs at least one call over the bus.
    for (const std::string& child : Children(path)) {
      GVariant* value = Property(child, kAccessible, "AccessibleId");
      const bool match = value && id == g_variant_get_string(value, nullptr);
      if (value) g_variant_unref(value);
      if (match) return child;
      if (std::string found = Find(child, id); !found.empty()) return found;
    }
    return "";
  }
  // Waits for an event signal whose text starts with prefix (dispatching this thread's windows).
  bool Saw(const std::string& prefix) {
    return uikit_test::WaitFor([&] {
      // Two loops need turning here: this one lets the window carry out posted work, and the next
      // delivers the signals to the callback. Neither may block, or WaitFor could not keep its
      // time limit.
      uikit::PumpMessages();
      g_main_context_iteration(nullptr, false);
      // Locked only after the iteration, because the callback takes the same mutex on this very
      // thread.
      std::lock_guard lock(signalsMutex_);
      for (const std::string& text : signals_) {
        if (text.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }

  static test_support::ChildProcess* bus_;
  static GDBusConnection* client_;
  static std::mutex signalsMutex_;
  static std::vector<std::string> signals_;
  // Empty until the test sets it, which it can do only once a window has started the bridge.
  std::string bridge_;
};

test_support::ChildProcess* AccessibilityBridge::bus_ = nullptr;
GDBusConnection* AccessibilityBridge::client_ = nullptr;
std::mutex AccessibilityBridge::signalsMutex_;
std::vector<std::string> AccessibilityBridge::signals_;

TEST_F(AccessibilityBridge, AWindowsControlsWithRolesNamesStatesTextsAndActions) {
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test window"));
  window.ShowWindow();
  uikit::PumpMessages();
  bridge_ = Bridge();  // started with the process's first window
  ASSERT_FALSE(bridge_.empty()) << "the bridge did not join the bus";
  // An object's path carries the window's handle: handle 5 gives a path ending in w5.
  const std::string frame = "/org/a11y/atspi/accessible/w" + std::to_string(window.GetHWND());
  auto windows = Children(kRoot);
  ASSERT_NE(std::find(windows.begin(), windows.end(), frame), windows.end());
  EXPECT_EQ(Role(frame), 23u);  // frame
  EXPECT_EQ(Name(frame), "Test window");

  // The control's id, its role as AT-SPI numbers them (43 is a push button, 7 a check box, 42 a
  // progress bar) and the name a reader is told. An empty name here must really be reported as
  // empty, as a failed request would give a question mark.
  struct Case {
    const char* id;
    std::uint32_t role;
    const char* name;
  } cases[] = {
      {"ok_btn", 43, "OK"},  {"agree", 7, "I agree"},
      {"dot1", 44, ""},      {"language_combox", 11, "English"},
      {"path_edit", 79, ""}, {"progress", 42, ""},
      {"pages", 38, ""},     {"first_page", 37, ""},
      {"licence", 61, ""},   {"intro", 29, "Read the licence first.\nSecond line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string path = Find(frame, c.id);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Role(path), c.role);
    EXPECT_EQ(Name(path), c.name);
  }
  const std::string agree = Find(frame, "agree"), ok = Find(frame, "ok_btn");
  EXPECT_TRUE(HasState(agree, 4));                         // checked
  EXPECT_TRUE(HasState(ok, 25));                           // showing
  EXPECT_TRUE(HasState(ok, 8));                            // enabled
  EXPECT_FALSE(HasState(Find(frame, "second_page"), 25));  // the other page is not showing
  // A combo's items (the hidden one left out), a text's link, a progress value, an edit's text.
  EXPECT_EQ(Children(Find(frame, "language_combox")).size(), 6u);
  const auto intro = Children(Find(frame, "intro"));
  ASSERT_EQ(intro.size(), 1u);
  EXPECT_EQ(Role(intro[0]), 88u);  // link
  EXPECT_EQ(Name(intro[0]), "licence");
  GVariant* value = Property(Find(frame, "progress"), "org.a11y.atspi.Value", "CurrentValue");
  ASSERT_TRUE(value);
  EXPECT_EQ(g_variant_get_double(value), 30);
  g_variant_unref(value);
  // An end offset of -1 asks for the text up to its end.
  GVariant* text = Call(bridge_, Find(frame, "path_edit"), "org.a11y.atspi.Text", "GetText",
                        g_variant_new("(ii)", 0, -1), "(s)");
  ASSERT_TRUE(text);
  EXPECT_STREQ(g_variant_get_string(g_variant_get_child_value(text, 0), nullptr), "/opt/Orvane");
  g_variant_unref(text);

  // The check box's action toggles it on the window's thread: the click comes first, then the
  // state and its event; a disabled button takes no action.
  GVariant* done =
      Call(bridge_, agree, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)");
  ASSERT_TRUE(done);
  g_variant_unref(done);
  // This thread owns the window and was blocked in the call, so the toggle is still to come when
  // the reply is there. Saw dispatches it; only then is the state worth reading. In the expected
  // text the first 0 means that the state is now off, the second is the event's own value.
  EXPECT_TRUE(Saw("StateChanged:checked:0:0@" + agree));
  EXPECT_FALSE(HasState(agree, 4));
  const auto events = window.Events();
  ASSERT_GE(events.size(), 2u);
  // Earlier events may be in the list too, so only the last two are compared; the size check above
  // keeps end() - 2 within it.
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"click:agree", "selectchanged:agree"}));
  window.FindControl("ok_btn")->SetEnabled(false);
  EXPECT_TRUE(Saw("StateChanged:enabled:0:0@" + ok));
  done = Call(bridge_, ok, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)");
  ASSERT_TRUE(done);
  // Starts as TRUE so that the expectation below holds only if the reply itself says no.
  gboolean acted = TRUE;
  g_variant_get(done, "(b)", &acted);
  g_variant_unref(done);
  EXPECT_FALSE(acted);
}

TEST_F(AccessibilityBridge, SettersOnOtherThreadsAnnounceAndClosingWaitsForReaders) {
  // The window lives on a thread of its own, as a message box of the install workflow does.
  std::atomic<TestWindow*> window{nullptr};
  std::thread owner([&] {
    TestWindow own("UIKIT_TEST_Box");
    own.Create(0, "Box");
    own.ShowWindow();
    // own lives on this thread's stack. Its address is given out once the window is shown and
    // stays good until the message loop has returned.
    window = &own;
    uikit::RunMessageLoop();
  });
  ASSERT_TRUE(uikit_test::WaitFor([&] { return window.load() != nullptr; }));
  bridge_ = Bridge();
  const std::string frame =
      "/org/a11y/atspi/accessible/w" + std::to_string(window.load()->GetHWND());
  // The controls may not be listed at the first request, so the search is repeated until one is
  // found.
  ASSERT_TRUE(uikit_test::WaitFor([&] { return !Find(frame, "progress").empty(); }));
  const std::string progress = Find(frame, "progress");
  // Called on the test's thread although the window belongs to owner, which is the case this test
  // is about.
  window.load()->GetPaintManager().Find<uikit::Progress>("progress")->SetValue(70);
  EXPECT_TRUE(Saw("PropertyChange:accessible-value:0:70@" + progress));

  // A reader keeps asking about the window's controls while the window closes.
  std::atomic<bool> reading{true};
  std::atomic<int> answers{0};
  std::thread reader([&] {
    while (reading) {
      // Either answer counts as a sign of life. Once the window is gone both requests fail, and
      // the reader just goes on asking until it is told to stop.
      if (HasState(progress, 25) || Role(progress) == 42) ++answers;
    }
  });
  // Closing starts after a first answer, so that requests are under way when it happens.
  ASSERT_TRUE(uikit_test::WaitFor([&] { return answers > 0; }));
  TestWindow* closing = window.load();
  // Both calls have to run on the owner's thread: the window belongs to it, and the quit message
  // must reach the loop that runs there. The pointer is captured by value, so the task does not
  // depend on the test's variables.
  closing->PostToOwner([closing] {
    closing->Close();
    uikit::PostQuitMessage(0);
  });
  // The window is closed and destroyed while the reader is still asking, which is why the reader
  // is stopped after this join and not before.
  owner.join();
  reading = false;
  reader.join();
  EXPECT_EQ(Role(progress), 0u);  // gone: the request fails
  auto windows = Children(kRoot);
  EXPECT_EQ(std::find(windows.begin(), windows.end(), frame), windows.end());
}

// An address on the X root window is any X client's word: only one local socket is taken.
TEST(PublishedBusAddress, OnlyOneLocalSocketIsTaken) {
  // One unix transport with either a path or an abstract name passes, with or without a guid.
  for (const std::string address :
       {"unix:path=/run/user/1000/at-spi/bus_0", "unix:abstract=/tmp/dbus-x1,guid=0123abcd",
        "unix:path=/run/user/1000/at-spi/bus,guid=0123456789abcdef0123456789abcdef"})
    EXPECT_TRUE(uikit::detail::IsLocalSocketBusAddress(address)) << address;
  // A semicolon separates alternatives that a D-Bus client tries in turn, so a list is refused
  // even when its first entry is a local socket. The others use another transport, name both kinds
  // of socket or none, or carry a key that is not accepted.
  for (const std::string address :
       {"", "unix:path=/x;autolaunch:", "autolaunch:", "unix:path=/x;tcp:host=127.0.0.1,port=1",
        "nonce-tcp:host=127.0.0.1,port=1,noncefile=/root/secret", "tcp:host=localhost,port=1",
        "unixexec:path=/bin/sh", "unix:path=/a,abstract=/b", "unix:tmpdir=/tmp", "unix:runtime=yes",
        "unix:path=/x,noncefile=/root/secret", "unix:guid=0123", "unix:path"})
    EXPECT_FALSE(uikit::detail::IsLocalSocketBusAddress(address)) << address;
}

}  // namespace
