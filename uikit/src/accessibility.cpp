// The AT-SPI bridge: this process's windows and controls as accessible objects on the
// accessibility bus, spoken over GDBus.
//
// Objects live under /org/a11y/atspi/accessible: "root" (the application), "w<handle>" (a
// window), "c<id>" (a control) and "c<id>_<k>" (link k of a text). Requests arrive on the
// bridge's thread; each finds its window under the window's lifetime lock (shared) and then
// reads the controls under the window's own lock, so a window closing on another thread waits
// for the request and the request never sees a control that is gone. Events are signals, sent
// from whatever thread changes a control: GDBus queues them without waiting.
#include "accessibility.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/window.h"

namespace uikit::detail {

// Serves a tree of windows, controls and links to assistive technologies and tells them when it
// changes. StartAccessibilityBridge() starts one thread, which finds the bus, registers the
// objects, publishes the connection in Bridge and then raises this flag. GDBus hands requests to
// MethodCall() and GetProperty(), which turn the path into a Node through WithNode() and answer
// while its locks are held. Windows enter and leave the shared map through
// AccessibleWindowOpened() and AccessibleWindowClosed() whether or not a bus is connected, so one
// found late still sees them. The other event functions check for a connection first and end in
// Emit().
std::atomic<bool> g_accessibilityConnected{false};

namespace {

// The final slash matters: replies append a node name such as "w3", and MethodCall() and
// GetProperty() cut these 27 characters off a path to get the name back.
constexpr char kPathPrefix[] = "/org/a11y/atspi/accessible/";
constexpr char kRootNode[] = "root";
// Sent where a reply must hold a reference but there is no object, such as the application's
// parent or a child index out of range.
constexpr char kNullPath[] = "/org/a11y/atspi/null";

// AtspiRole values.
enum Role : std::uint32_t {
  // The numbers go over the bus as they are in GetRole, so they follow the protocol and cannot be
  // renumbered. A new role also needs a case in RoleName().
  kRoleCheckBox = 7,
  kRoleComboBox = 11,
  kRoleDialog = 16,
  kRoleFiller = 20,
  kRoleFrame = 23,
  kRoleImage = 27,
  kRoleLabel = 29,
  kRoleListItem = 32,
  kRolePageTab = 37,
  kRolePageTabList = 38,
  kRoleProgressBar = 42,
  kRolePushButton = 43,
  kRoleRadioButton = 44,
  kRoleText = 61,
  kRoleToggleButton = 62,
  kRoleApplication = 75,
  kRoleEntry = 79,
  kRoleLink = 88,
  kRoleAlert = 2,
};

// GetRoleName and GetLocalizedRoleName both answer with these English names. A role without a case
// reads as "unknown".
const char* RoleName(std::uint32_t role) {
  switch (role) {
    case kRoleAlert:
      return "alert";
    case kRoleCheckBox:
      return "check box";
    case kRoleComboBox:
      return "combo box";
    case kRoleDialog:
      return "dialog";
    case kRoleFiller:
      return "filler";
    case kRoleFrame:
      return "frame";
    case kRoleImage:
      return "image";
    case kRoleLabel:
      return "label";
    case kRoleListItem:
      return "list item";
    case kRolePageTab:
      return "page tab";
    case kRolePageTabList:
      return "page tab list";
    case kRoleProgressBar:
      return "progress bar";
    case kRolePushButton:
      return "push button";
    case kRoleRadioButton:
      return "radio button";
    case kRoleText:
      return "text";
    case kRoleToggleButton:
      return "toggle button";
    case kRoleApplication:
      return "application";
    case kRoleEntry:
      return "entry";
    case kRoleLink:
      return "link";
    default:
      return "unknown";
  }
}

// AtspiStateType values.
enum StateBit : int {
  // Bit positions in the 64-bit set that StatesOf() sends as two 32-bit words: values up to 31 go
  // into the first word, the rest into the second. A value of 64 or more would write outside its
  // array.
  kStateActive = 1,
  kStateChecked = 4,
  kStateEditable = 7,
  kStateEnabled = 8,
  kStateExpandable = 9,
  kStateExpanded = 10,
  kStateFocusable = 11,
  kStateFocused = 12,
  kStateIconified = 15,
  kStateModal = 16,
  kStateMultiLine = 17,
  kStateSelectable = 22,
  kStateSelected = 23,
  kStateSensitive = 24,
  kStateShowing = 25,
  kStateSingleLine = 26,
  kStateVisible = 30,
  kStateSelectableText = 38,
  kStateCheckable = 41,
  kStateReadOnly = 43,
};

// These names tie three places together: InterfacesOf() reports them, Introspect() looks them up
// in kIntrospection, and MethodCall() and GetProperty() branch on them. A name missing from the
// XML would hand a null pointer to g_dbus_interface_info_ref().
constexpr char kInterfaceAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kInterfaceAction[] = "org.a11y.atspi.Action";
constexpr char kInterfaceApplication[] = "org.a11y.atspi.Application";
constexpr char kInterfaceComponent[] = "org.a11y.atspi.Component";
constexpr char kInterfaceText[] = "org.a11y.atspi.Text";
constexpr char kInterfaceValue[] = "org.a11y.atspi.Value";

// The interfaces as the bridge implements them; GDBus answers Introspect and Properties from it.
constexpr char kIntrospection[] = R"xml(<node>
<interface name="org.a11y.atspi.Accessible">
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Locale" type="s" access="read"/>
  <property name="AccessibleId" type="s" access="read"/>
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetRoleName"><arg direction="out" type="s"/></method>
  <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetApplication"><arg direction="out" type="(so)"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
</interface>
<interface name="org.a11y.atspi.Application">
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
  <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
</interface>
<interface name="org.a11y.atspi.Component">
  <method name="Contains"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="GetAccessibleAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="(so)"/></method>
  <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
  <method name="GetPosition"><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetLayer"><arg direction="out" type="u"/></method>
  <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
  <method name="GrabFocus"><arg direction="out" type="b"/></method>
  <method name="GetAlpha"><arg direction="out" type="d"/></method>
</interface>
<interface name="org.a11y.atspi.Action">
  <property name="NActions" type="i" access="read"/>
  <method name="GetDescription"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetLocalizedName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetKeyBinding"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
  <method name="DoAction"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Text">
  <property name="CharacterCount" type="i" access="read"/>
  <property name="CaretOffset" type="i" access="read"/>
  <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="GetCharacterAtOffset"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetTextAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetStringAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetAttributeRun"><arg direction="in" type="i"/><arg direction="in" type="b"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetAttributes"><arg direction="in" type="i"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetDefaultAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetCharacterExtents"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetOffsetAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/></method>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
</interface>
<interface name="org.a11y.atspi.Value">
  <property name="MinimumValue" type="d" access="read"/>
  <property name="MaximumValue" type="d" access="read"/>
  <property name="MinimumIncrement" type="d" access="read"/>
  <property name="CurrentValue" type="d" access="readwrite"/>
  <property name="Text" type="s" access="read"/>
</interface>
<interface name="org.a11y.atspi.Cache">
  <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
</interface>
</node>)xml";

// --- The windows in the tree ------------------------------------------------------------------

// A window as requests see it: gone (nullptr) once it closed.
struct WindowEntry {
  // Requests hold it shared for as long as they use window; AccessibleWindowClosed() takes it
  // exclusively to clear the pointer.
  std::shared_mutex lifetime;
  // Read under lifetime and tested for null after locking, since a request may have copied the
  // entry just before the window closed.
  WindowImplBase* window = nullptr;
  // Set before the entry enters the map and not changed afterwards, so ChildNodes() can read it
  // without lifetime, even for a window that has just closed.
  WindowHandle handle = 0;
};

// Process-wide state; never destroyed, as the bridge's thread may still run while the process
// ends.
struct Bridge {
  // Guards windows and is held just long enough to look up, copy or change the map. It must be
  // released before an entry's lifetime lock is taken: a request that holds lifetime may call
  // Windows(), and waiting the other way round could deadlock.
  std::mutex windowsMutex;
  // Sorted by handle. That is also the order of the application's children, which the index in
  // ChildrenChanged events relies on.
  std::map<WindowHandle, std::shared_ptr<WindowEntry>> windows;
  // Leaf lock: nothing else is taken while it is held.
  std::mutex connectionMutex;
  // Null until RunBridge() has registered the objects, then kept for the rest of the process.
  // Threads that send events take a reference through RefConnection().
  GDBusConnection* connection = nullptr;
  std::string uniqueName;
  int applicationId = 0;
  // Parsed before the subtree is registered and left unchanged afterwards, which is why
  // Introspect() reads it without a lock.
  GDBusNodeInfo* introspection = nullptr;
};

Bridge& TheBridge() {
  static Bridge* bridge = new Bridge;
  return *bridge;
}

// Returns a copy so that callers can lock entries one at a time without holding windowsMutex. The
// shared pointers keep an entry alive after its window has closed, so whoever uses entry->window
// must take lifetime and test for null.
std::vector<std::shared_ptr<WindowEntry>> Windows() {
  Bridge& bridge = TheBridge();
  std::lock_guard lock(bridge.windowsMutex);
  std::vector<std::shared_ptr<WindowEntry>> out;
  for (auto& [handle, entry] : bridge.windows) out.push_back(entry);
  return out;
}

// A connection reference and the bus name for events; null when not connected.
GDBusConnection* RefConnection(std::string* uniqueName = nullptr) {
  Bridge& bridge = TheBridge();
  std::lock_guard lock(bridge.connectionMutex);
  if (!bridge.connection) return nullptr;
  if (uniqueName) *uniqueName = bridge.uniqueName;
  // Taken under the mutex; the caller owns this reference and gives it back with g_object_unref(),
  // as Emit() and EmitChildrenChanged() do.
  return static_cast<GDBusConnection*>(g_object_ref(bridge.connection));
}

// WithNode() parses these names back, so the letter and the decimal number must match what it
// expects: handle 12 becomes "w12".
std::string WindowNode(WindowHandle handle) { return "w" + std::to_string(handle); }
std::string ControlNode(const Control& control) {
  return "c" + std::to_string(control.GetAccessibleId());
}
std::string LinkNode(const Control& control, int link) {
  return ControlNode(control) + "_" + std::to_string(link);
}

// --- What a control is for assistive technologies (the window's lock held) ---------------------

std::string PlainText(const Control& control) {
  // Markup is taken out so that offsets, names and link spans refer to the characters on show and
  // not to the tags.
  std::string text = control.GetText();
  return control.ShowsMarkup() ? ParseMarkup(text).text : text;
}

// The links of a text showing markup, in reading order.
std::vector<MarkupSpan> Links(const Control& control) {
  // DoAction() activates a link by casting to Label, so markup in another kind of control offers
  // no links. The text is parsed afresh on each call, so an index is good just while the window's
  // lock is held.
  if (!control.ShowsMarkup() || !dynamic_cast<const Label*>(&control)) return {};
  return uikit::Links(ParseMarkup(control.GetText()));
}

// Hidden children are left out, so positions here can differ from those of GetItemAt(): with items
// A, hidden B and C, C has index 1 here and 2 there. A control that is neither a container nor a
// combo has no children.
std::vector<Control*> Children(const Control& control) {
  std::vector<Control*> children;
  if (auto* container = dynamic_cast<const Container*>(&control)) {
    for (int i = 0; i < container->GetCount(); ++i) {
      Control* child = container->GetItemAt(i);
      if (child->IsVisible()) children.push_back(child);
    }
  } else if (auto* combo = dynamic_cast<const Combo*>(&control)) {
    for (int i = 0; i < combo->GetCount(); ++i) {
      Control* item = combo->GetItemAt(i);
      if (item->IsVisible()) children.push_back(item);
    }
  }
  return children;
}

// Compares the class name instead of casting, so a control derived from Label that reports another
// class does not count as a caption. Null gives false.
bool IsTextLabel(const Control* control) {
  return control && (control->GetClass() == "Label" || control->GetClass() == "Text");
}

// The label a control without text of its own is named by: the text beside a check box (after
// it), the caption before a field or a combo.
const Control* LabelOf(const Control& control) {
  const bool after = dynamic_cast<const Option*>(&control) != nullptr;
  const bool before = dynamic_cast<const Edit*>(&control) || dynamic_cast<const Combo*>(&control);
  if ((!after && !before) || (after && !control.GetText().empty())) return nullptr;
  const Control* parent = control.GetParent();
  if (!parent) return nullptr;
  // Works on visible siblings. A hidden control is not found in this list and gets no label, and a
  // hidden caption is passed over as if it were not there.
  const auto siblings = Children(*parent);
  auto at = std::find(siblings.begin(), siblings.end(), &control);
  if (at == siblings.end()) return nullptr;
  // Just the direct neighbour is considered. In the row Label "Name", Edit, CheckBox, Label
  // "Save", the edit gets "Name" and the check box, if it has no text, gets "Save". A check box
  // that ends the row or is followed by a button gets null.
  if (after) return at + 1 != siblings.end() && IsTextLabel(*(at + 1)) ? *(at + 1) : nullptr;
  return at != siblings.begin() && IsTextLabel(*(at - 1)) ? *(at - 1) : nullptr;
}

// The control a label names (the reverse of LabelOf).
const Control* LabelledBy(const Control& label) {
  // Runs LabelOf() on the visible siblings and returns the first that yields this label, so both
  // directions follow the same neighbour rules.
  if (!IsTextLabel(&label) || !label.GetParent()) return nullptr;
  for (const Control* sibling : Children(*label.GetParent())) {
    if (sibling != &label && LabelOf(*sibling) == &label) return sibling;
  }
  return nullptr;
}

std::uint32_t RoleOf(const Control& control) {
  // The first match decides, so the order of the tests matters: a child of a tab layout is a page
  // tab whatever its own type, and a check box is recognised before the general option.
  if (dynamic_cast<const TabLayout*>(control.GetParent())) return kRolePageTab;
  if (dynamic_cast<const TabLayout*>(&control)) return kRolePageTabList;
  if (dynamic_cast<const Container*>(&control)) return kRoleFiller;
  if (dynamic_cast<const CheckBox*>(&control)) return kRoleCheckBox;
  // A group name makes an option a radio button; without one it is a toggle button. ActionOf()
  // makes the same split.
  if (auto* option = dynamic_cast<const Option*>(&control))
    return option->GetGroup().empty() ? kRoleToggleButton : kRoleRadioButton;
  if (dynamic_cast<const Button*>(&control)) return kRolePushButton;
  if (dynamic_cast<const Combo*>(&control)) return kRoleComboBox;
  if (dynamic_cast<const ListLabelElement*>(&control)) return kRoleListItem;
  if (dynamic_cast<const Edit*>(&control)) return kRoleEntry;
  if (dynamic_cast<const Progress*>(&control)) return kRoleProgressBar;
  if (dynamic_cast<const RichEdit*>(&control)) return kRoleText;
  if (dynamic_cast<const Label*>(&control)) return kRoleLabel;
  return control.GetBkImage().empty() ? kRoleFiller : kRoleImage;
}

std::string NameOf(const Control& control) {
  // A neighbouring label outranks the control's own content, so a combo with a caption is named by
  // the caption and not by the chosen item.
  if (const Control* label = LabelOf(control)) return PlainText(*label);
  if (auto* combo = dynamic_cast<const Combo*>(&control)) {
    const ListLabelElement* item = combo->GetItemAt(combo->GetCurSel());
    return item ? item->GetText() : "";
  }
  // A field's or a document's text is its content (Text), not its name.
  if (dynamic_cast<const Edit*>(&control) || dynamic_cast<const RichEdit*>(&control))
    return control.GetToolTip();
  // A control that is no Label or Container and shows no picture stays nameless, even when it has
  // a tooltip.
  if (!dynamic_cast<const Label*>(&control) && !dynamic_cast<const Container*>(&control) &&
      control.GetBkImage().empty())
    return "";
  // Without text of its own the control is named by its tooltip; GetProperty() then leaves
  // Description empty, so the same words are not given twice.
  std::string name = PlainText(control);
  return name.empty() ? control.GetToolTip() : name;
}

bool HasText(const Control& control) {
  // Decides whether the Text interface is offered. Buttons, list items and progress bars are left
  // out even where they count as Labels; a progress bar has the Value interface in its place.
  return (dynamic_cast<const Label*>(&control) && !dynamic_cast<const Button*>(&control) &&
          !dynamic_cast<const ListLabelElement*>(&control) &&
          !dynamic_cast<const Progress*>(&control)) ||
         dynamic_cast<const Edit*>(&control);
}

// The actions of a control: its name for DoAction's index 0.
const char* ActionOf(const Control& control) {
  if (dynamic_cast<const CheckBox*>(&control)) return "toggle";
  if (auto* option = dynamic_cast<const Option*>(&control))
    return option->GetGroup().empty() ? "toggle" : "click";
  if (dynamic_cast<const Button*>(&control) || dynamic_cast<const ListLabelElement*>(&control))
    return "click";
  if (dynamic_cast<const Combo*>(&control)) return "press";
  // Null means that there is no action: InterfacesOf() then leaves the Action interface out and
  // DoAction() refuses.
  return nullptr;
}

// GetInterfaces and Introspect() both use this list, so what a client is told and what GDBus
// dispatches stay the same. A window comes with a null control and gets Accessible and Component
// alone; the application has no place on the screen and gets Application in place of Component.
std::vector<std::string> InterfacesOf(std::uint32_t role, const Control* control) {
  std::vector<std::string> interfaces = {kInterfaceAccessible};
  if (role == kRoleApplication) {
    interfaces.push_back(kInterfaceApplication);
    return interfaces;
  }
  interfaces.push_back(kInterfaceComponent);
  if (!control) return interfaces;
  // A link arrives with the label that holds it as control. It can be clicked although the label
  // itself may have no action, and it does not repeat the label's Text interface.
  if (role == kRoleLink || ActionOf(*control)) interfaces.push_back(kInterfaceAction);
  if (role != kRoleLink && HasText(*control)) interfaces.push_back(kInterfaceText);
  if (dynamic_cast<const Progress*>(control)) interfaces.push_back(kInterfaceValue);
  return interfaces;
}

// --- Resolving a request's object --------------------------------------------------------------

// The object a request is about, with the window's lifetime and own lock held while it is used.
struct Node {
  // Tells which members are set: none for Application, window for Window, window and control for
  // Control, and link as well for Link, where control is the label that holds the link.
  enum class Kind { Application, Window, Control, Link } kind = Kind::Application;
  WindowImplBase* window = nullptr;
  Control* control = nullptr;
  int link = -1;
};

// The visitor returns true to go on and false to stop at the match. A null root gives null.
Control* FindById(Control* root, std::uint64_t id) {
  Control* found = nullptr;
  if (root) {
    root->Visit([&](Control* control) {
      if (control->GetAccessibleId() != id) return true;
      found = control;
      return false;
    });
  }
  return found;
}

// The whole text must be the number: "12" parses, while "12x", an empty string and a value too
// large for T fail. A minus sign is refused for the unsigned ids.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Runs fn with the object of the node name; false when there is none (any more).
template <class F>
bool WithNode(std::string_view node, F&& fn) {
  // fn runs under the locks taken below, so the node's pointers are good inside it and must not be
  // kept. It must not wait for the window's thread either, which may be waiting for one of these
  // locks. The root points at nothing and needs no lock.
  if (node == kRootNode) {
    fn(Node{});
    return true;
  }
  if (node.starts_with('w')) {
    WindowHandle handle = 0;
    if (!ParseNumber(node.substr(1), handle)) return false;
    std::shared_ptr<WindowEntry> entry;
    {
      Bridge& bridge = TheBridge();
      std::lock_guard lock(bridge.windowsMutex);
      auto it = bridge.windows.find(handle);
      if (it == bridge.windows.end()) return false;
      entry = it->second;
    }
    // Lifetime comes first, because the window's own lock lies inside the object that lifetime
    // keeps alive. The window may have closed since the map lookup, which the null test catches.
    std::shared_lock life(entry->lifetime);
    if (!entry->window) return false;
    std::lock_guard lock(entry->window->GetPaintManager().Mutex());
    fn(Node{Node::Kind::Window, entry->window, nullptr, -1});
    return true;
  }
  if (!node.starts_with('c')) return false;
  std::string_view id = node.substr(1), link;
  // Splits "7_1" into id "7" and link "1". Without an underscore link stays empty and the node is
  // the control itself.
  if (auto underscore = id.find('_'); underscore != std::string_view::npos) {
    link = id.substr(underscore + 1);
    id = id.substr(0, underscore);
  }
  std::uint64_t controlId = 0;
  int linkIndex = -1;
  if (!ParseNumber(id, controlId) || (!link.empty() && !ParseNumber(link, linkIndex))) return false;
  // A control's name does not tell its window, so the windows are searched in turn, one locked at
  // a time.
  for (const auto& entry : Windows()) {
    std::shared_lock life(entry->lifetime);
    if (!entry->window) continue;
    PaintManager& manager = entry->window->GetPaintManager();
    std::lock_guard lock(manager.Mutex());
    Control* control = FindById(manager.GetRoot(), controlId);
    if (!control) continue;
    // The text may have changed since the client got this name, so an index past the present links
    // counts as an object that is gone. NameOfNode() relies on this test when it indexes Links().
    if (linkIndex >= static_cast<int>(Links(*control).size())) return false;
    fn(Node{linkIndex >= 0 ? Node::Kind::Link : Node::Kind::Control, entry->window, control,
            linkIndex});
    return true;
  }
  return false;
}

// The inverse of WithNode(). GetIndexInParent uses it to find an object among its siblings by
// name.
std::string NodeOf(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Application:
      return kRootNode;
    case Node::Kind::Window:
      return WindowNode(node.window->GetHWND());
    case Node::Kind::Control:
      return ControlNode(*node.control);
    case Node::Kind::Link:
      return LinkNode(*node.control, node.link);
  }
  return kRootNode;
}

// The variant is floating: the reply or container it is put into takes it over, and one that ends
// up unused has to be sunk and released.
GVariant* Reference(const std::string& uniqueName, const std::string& node) {
  return g_variant_new("(so)", uniqueName.c_str(), (kPathPrefix + node).c_str());
}

GVariant* NullReference() { return g_variant_new("(so)", "", kNullPath); }

// The node names of the children of an object.
std::vector<std::string> ChildNodes(const Node& node) {
  std::vector<std::string> out;
  switch (node.kind) {
    case Node::Kind::Application:
      // Hidden windows are included. The list is in handle order, the order in which
      // AccessibleWindowOpened() counts its index.
      for (const auto& entry : Windows()) out.push_back(WindowNode(entry->handle));
      break;
    case Node::Kind::Window:
      // A window has one child at most, its root control, and none while that is hidden or does
      // not exist.
      if (Control* root = node.window->GetPaintManager().GetRoot(); root && root->IsVisible())
        out.push_back(ControlNode(*root));
      break;
    case Node::Kind::Control:
      // Child controls come first and links after them; GetIndexInParent counts on this order when
      // it numbers a link.
      for (Control* child : Children(*node.control)) out.push_back(ControlNode(*child));
      for (std::size_t k = 0; k < Links(*node.control).size(); ++k)
        out.push_back(LinkNode(*node.control, static_cast<int>(k)));
      break;
    case Node::Kind::Link:
      break;
  }
  return out;
}

// An empty name means no parent, which GetProperty() turns into the null reference. A root control
// has no parent control, so its window takes that place.
std::string ParentNode(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Application:
      return "";
    case Node::Kind::Window:
      return kRootNode;
    case Node::Kind::Control:
      if (Control* parent = node.control->GetParent()) return ControlNode(*parent);
      return WindowNode(node.window->GetHWND());
    case Node::Kind::Link:
      return ControlNode(*node.control);
  }
  return "";
}

std::uint32_t RoleOfNode(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Application:
      return kRoleApplication;
    case Node::Kind::Window:
      switch (node.window->GetAccessibleRole()) {
        case AccessibleWindowRole::Alert:
          return kRoleAlert;
        case AccessibleWindowRole::Dialog:
          return kRoleDialog;
        case AccessibleWindowRole::Frame:
          return kRoleFrame;
      }
      return kRoleFrame;
    case Node::Kind::Control:
      return RoleOf(*node.control);
    case Node::Kind::Link:
      return kRoleLink;
  }
  return kRoleFiller;
}

std::string ProgramName() { return program_invocation_short_name; }

std::string NameOfNode(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Application:
      return ProgramName();
    case Node::Kind::Window:
      return node.window->GetAccessibleName();
    case Node::Kind::Control:
      return NameOf(*node.control);
    case Node::Kind::Link: {
      // begin and end are offsets into the text without markup, so the name is cut from the parsed
      // text and not from GetText().
      const MarkupSpan link = Links(*node.control)[node.link];
      return ParseMarkup(node.control->GetText()).text.substr(link.begin, link.end - link.begin);
    }
  }
  return "";
}

// Needs a node with a window and a control. Both tests count, since a control can be visible in a
// window that is not shown.
bool ControlShowing(const Node& node) {
  return node.window->IsShown() && PaintManager::IsEffectivelyVisible(node.control);
}

std::vector<std::uint32_t> StatesOf(const Node& node) {
  // For kStateCheckable (41), 41 / 32 picks word 1 and 41 % 32 sets bit 9 in it.
  std::uint32_t bits[2] = {0, 0};
  auto set = [&](int state) { bits[state / 32] |= 1u << (state % 32); };
  switch (node.kind) {
    case Node::Kind::Application:
      break;
    case Node::Kind::Window:
      set(kStateEnabled);
      set(kStateSensitive);
      // A shown window is reported as active too, which matches the pair of state events
      // AccessibleWindowShown() sends.
      if (node.window->IsShown()) {
        set(kStateVisible);
        set(kStateShowing);
        set(kStateActive);
      }
      if (node.window->IsMinimized()) set(kStateIconified);
      if (node.window->GetOwner()) set(kStateModal);
      break;
    case Node::Kind::Link:
    case Node::Kind::Control: {
      const Control& control = *node.control;
      if (control.IsVisible()) set(kStateVisible);
      if (ControlShowing(node)) set(kStateShowing);
      if (PaintManager::IsEffectivelyEnabled(&control)) {
        set(kStateEnabled);
        set(kStateSensitive);
      }
      // A link shares its label's visible, showing, enabled and sensitive states; focus and the
      // states below belong to the label.
      if (node.kind == Node::Kind::Link) break;
      if (control.IsFocusable()) set(kStateFocusable);
      if (control.IsFocused()) set(kStateFocused);
      // Options report their choice as checked, while tabs and combo items below report it as
      // selected. An option placed in a tab layout carries both.
      if (auto* option = dynamic_cast<const Option*>(&control)) {
        set(kStateCheckable);
        if (option->IsSelected()) set(kStateChecked);
      }
      if (auto* tabs = dynamic_cast<const TabLayout*>(control.GetParent())) {
        set(kStateSelectable);
        if (tabs->GetItemIndex(&control) == tabs->GetCurSel()) set(kStateSelected);
      }
      if (auto* combo = dynamic_cast<const Combo*>(control.GetParent())) {
        set(kStateSelectable);
        if (combo->GetItemAt(combo->GetCurSel()) == &control) set(kStateSelected);
      }
      if (auto* combo = dynamic_cast<const Combo*>(&control)) {
        set(kStateExpandable);
        if (combo->IsDropDownOpen()) set(kStateExpanded);
      }
      // A field counts as single-line with selectable text, and is either read-only or editable.
      // Other text controls follow their multi-line setting.
      if (auto* edit = dynamic_cast<const Edit*>(&control)) {
        set(edit->IsReadOnly() ? kStateReadOnly : kStateEditable);
        set(kStateSingleLine);
        set(kStateSelectableText);
      } else if (HasText(control)) {
        set(control.IsMultiline() ? kStateMultiLine : kStateSingleLine);
      }
      break;
    }
  }
  return {bits[0], bits[1]};
}

// The object's place in screen or window pixels (coordType 0: screen, else window).
Rect ExtentsOf(const Node& node, std::uint32_t coordType) {
  if (node.kind == Node::Kind::Application) return {};
  const Rect window = node.window->GetWindowRect();
  Rect area{0, 0, window.width(), window.height()};
  // Without a control the answer is the whole window. A link gets its label's rectangle, as
  // node.control is the label.
  if (node.control) {
    const double scale = node.window->GetScale();
    const Rect pos = node.control->GetPos();
    // Edges are rounded, not sizes, so neighbours keep sharing an edge. At scale 1.25 a control
    // from 10 to 33 covers pixels 13 to 41, and one that begins at 33 begins at pixel 41. The
    // width is then 28, where rounding 23 * 1.25 would give 29.
    auto pixels = [scale](int units) { return static_cast<int>(std::lround(units * scale)); };
    area = {pixels(pos.left), pixels(pos.top), pixels(pos.right), pixels(pos.bottom)};
  }
  return coordType == 0 ? area.offset(window.left, window.top) : area;
}

// Runs fn on the window's thread with the control, when the control still exists there.
void RunOnWindowThread(const Node& node, std::function<void(Control&)> fn) {
  // Requests run on the bridge's thread, while controls are changed on the window's. The queued
  // call carries the control's id and not its pointer, because the control may be gone when its
  // turn comes; fn is then skipped. Nothing here waits for the call, which matters because the
  // caller holds the window's locks.
  WindowImplBase* window = node.window;
  const std::uint64_t id = node.control->GetAccessibleId();
  window->PostToOwner([window, id, fn = std::move(fn)] {
    if (Control* control = FindById(window->GetPaintManager().GetRoot(), id)) fn(*control);
  });
}

// Performs the control's action as a click would; false when it takes none now.
bool DoAction(const Node& node) {
  // True means that the action was queued, not that it has taken effect. The window's and the
  // control's state is tested now, under the lock; when the queued call runs, the control is
  // looked up again by id.
  if (node.kind != Node::Kind::Control && node.kind != Node::Kind::Link) return false;
  // A window under a modal box takes no clicks, and neither does a hidden or disabled control.
  if (!node.window->IsWindowEnabled() || !ControlShowing(node) ||
      !PaintManager::IsEffectivelyEnabled(node.control))
    return false;
  if (node.kind == Node::Kind::Link) {
    const int link = node.link;
    RunOnWindowThread(node, [link](Control& control) {
      if (auto* label = dynamic_cast<Label*>(&control)) label->ActivateLink(link);
    });
    return true;
  }
  if (!ActionOf(*node.control)) return false;
  // A combo's item is chosen through the combo instead of being activated itself. The search
  // compares pointers, has no end test and so relies on the item being among those of GetItemAt().
  // Hidden items count here, so the index can differ from the one Children() gives.
  if (auto* combo = dynamic_cast<Combo*>(node.control->GetParent())) {
    int index = 0;
    while (combo->GetItemAt(index) != node.control) ++index;
    RunOnWindowThread(node, [index](Control& item) {
      if (auto* owner = dynamic_cast<Combo*>(item.GetParent())) owner->SelectItem(index);
    });
    return true;
  }
  RunOnWindowThread(node, [](Control& control) { control.Activate(); });
  return true;
}

// --- Text ------------------------------------------------------------------------------------

std::u32string Characters(const std::string& utf8) {
  // Text offsets in AT-SPI count characters, while the toolkit's strings are UTF-8 bytes, so texts
  // are handled with one 32-bit unit per character. The fast conversion does not check its input
  // and relies on valid UTF-8. The buffer it returns is the caller's to free.
  std::u32string out;
  glong count = 0;
  gunichar* chars = g_utf8_to_ucs4_fast(utf8.c_str(), static_cast<glong>(utf8.size()), &count);
  out.assign(reinterpret_cast<char32_t*>(chars), static_cast<std::size_t>(count));
  g_free(chars);
  return out;
}

std::string Utf8(const std::u32string& text, int from, int to) {
  // The offsets come from a client and are brought into range first: a negative to means the end,
  // and a to before from gives an empty text. With 5 characters, (-2, 3) reads 0 to 3, (2, -1)
  // reads 2 to 5 and (3, 1) reads nothing.
  const int size = static_cast<int>(text.size());
  from = std::clamp(from, 0, size);
  to = to < 0 ? size : std::clamp(to, from, size);
  gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.data()) + from, to - from,
                               nullptr, nullptr, nullptr);
  // The conversion returns null when it meets a value it cannot encode; the result is then empty.
  std::string out = utf8 ? utf8 : "";
  g_free(utf8);
  return out;
}

int CaretOf(const Control& control, const std::u32string& text) {
  if (auto* edit = dynamic_cast<const Edit*>(&control)) {
    const std::string utf8 = edit->GetText();
    // The edit counts its caret in bytes, and the reply needs characters: in "éa" a caret at byte
    // 2 is character offset 1. The clamp keeps the count inside the string.
    const std::size_t caret = std::min(edit->GetCaretOffset(), utf8.size());
    return static_cast<int>(g_utf8_strlen(utf8.c_str(), static_cast<gssize>(caret)));
  }
  // Texts that are not fields have no caret to ask for and report their end.
  return static_cast<int>(text.size());
}

// The span of text around offset for a boundary (AtspiTextBoundaryType: 0 character, 1 and 2
// word, 3 and 4 sentence, 5 and 6 line); word and longer spans are whole lines here.
std::pair<int, int> SpanAt(const std::u32string& text, int offset, std::uint32_t boundary) {
  const int size = static_cast<int>(text.size());
  offset = std::clamp(offset, 0, size);
  if (boundary == 0) return {offset, std::min(offset + 1, size)};
  // Widens to the whole line: from moves back to just after the previous newline, to moves on to
  // the next one, and that newline is then included. In "ab\ncd" offsets 0 to 2 give {0, 3} and
  // offsets 3 to 5 give {3, 5}; min() covers the last line, which has no newline.
  int from = offset, to = offset;
  while (from > 0 && text[from - 1] != U'\n') --from;
  while (to < size && text[to] != U'\n') ++to;
  return {from, std::min(to + 1, size)};
}

// --- Requests ---------------------------------------------------------------------------------

GVariant* EmptyAttributes() { return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0); }

void ReturnUnknownObject(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                             "the object is gone");
}

// GDBus has compared the method name and the argument types with kIntrospection before this runs,
// so the format strings here must agree with the XML. A method added there needs a branch here as
// well, or its caller gets no answer.
void HandleAccessible(const Node& node, const std::string& uniqueName, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string_view name(method);
  const auto children = ChildNodes(node);
  if (name == "GetChildAtIndex") {
    gint32 index = 0;
    g_variant_get(parameters, "(i)", &index);
    GVariant* child = index >= 0 && index < static_cast<int>(children.size())
                          ? Reference(uniqueName, children[index])
                          : NullReference();
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&child, 1));
  } else if (name == "GetChildren") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(so)"));
    for (const std::string& child : children)
      g_variant_builder_add_value(&builder, Reference(uniqueName, child));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(so))", &builder));
  } else if (name == "GetIndexInParent") {
    int index = -1;
    if (node.kind == Node::Kind::Window || node.kind == Node::Kind::Control) {
      const std::string self = NodeOf(node), parent = ParentNode(node);
      std::vector<std::string> siblings;
      if (node.kind == Node::Kind::Window) {
        // Node{} is the application, whose children are the windows. This takes windowsMutex while
        // the window's locks are held, the order that AccessibleWindowClosed() must not reverse.
        siblings = ChildNodes(Node{});
      } else if (Control* up = node.control->GetParent()) {
        siblings = ChildNodes(Node{Node::Kind::Control, node.window, up, -1});
      } else {
        // The root control is the window's one child, so its index is 0 even while it is hidden.
        // Any other hidden control is missing from its parent's list and keeps -1.
        siblings = {self};
      }
      auto at = std::find(siblings.begin(), siblings.end(), self);
      if (at != siblings.end()) index = static_cast<int>(at - siblings.begin());
    } else if (node.kind == Node::Kind::Link) {
      // Links follow the child controls in ChildNodes(), so link 1 of a label without children has
      // index 1.
      index = static_cast<int>(Children(*node.control).size()) + node.link;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", index));
  } else if (name == "GetRelationSet") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ua(so))"));
    // A relation is a type with a list of targets, and the list holds one here. Adding it hands
    // the inner builder's contents to the outer one, so targets needs no clearing.
    auto relation = [&](std::uint32_t type, const Control* target) {
      GVariantBuilder targets;
      g_variant_builder_init(&targets, G_VARIANT_TYPE("a(so)"));
      g_variant_builder_add_value(&targets, Reference(uniqueName, ControlNode(*target)));
      g_variant_builder_add(&builder, "(ua(so))", type, &targets);
    };
    if (node.kind == Node::Kind::Control) {
      if (const Control* label = LabelOf(*node.control)) relation(2, label);     // labelled by
      if (const Control* named = LabelledBy(*node.control)) relation(1, named);  // label for
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ua(so)))", &builder));
  } else if (name == "GetRole") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", RoleOfNode(node)));
  } else if (name == "GetRoleName" || name == "GetLocalizedRoleName") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", RoleName(RoleOfNode(node))));
  } else if (name == "GetState") {
    const auto states = StatesOf(node);
    // The words are copied into the variant, so states need not outlive the reply.
    GVariant* array = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, states.data(), states.size(),
                                                sizeof(std::uint32_t));
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&array, 1));
  } else if (name == "GetAttributes") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&builder, "{ss}", "toolkit", "uikit");
    // Links have a control too and report the class of their label.
    if (node.control)
      g_variant_builder_add(&builder, "{ss}", "class",
                            std::string(node.control->GetClass()).c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{ss})", &builder));
  } else if (name == "GetApplication") {
    GVariant* application = Reference(uniqueName, kRootNode);
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&application, 1));
  } else if (name == "GetInterfaces") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& interface : InterfacesOf(RoleOfNode(node), node.control))
      g_variant_builder_add(&builder, "s", interface.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
  }
}

void HandleComponent(const Node& node, const std::string& uniqueName, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string_view name(method);
  if (name == "GetExtents") {
    guint32 coordType = 0;
    g_variant_get(parameters, "(u)", &coordType);
    const Rect r = ExtentsOf(node, coordType);
    // The double brackets make one struct of four numbers, as the XML declares for GetExtents;
    // GetPosition and GetSize return two separate values.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("((iiii))", r.left, r.top, r.width(), r.height()));
  } else if (name == "GetPosition") {
    guint32 coordType = 0;
    g_variant_get(parameters, "(u)", &coordType);
    const Rect r = ExtentsOf(node, coordType);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ii)", r.left, r.top));
  } else if (name == "GetSize") {
    const Rect r = ExtentsOf(node, 1);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ii)", r.width(), r.height()));
  } else if (name == "Contains" || name == "GetAccessibleAtPoint") {
    gint32 x = 0, y = 0;
    guint32 coordType = 0;
    g_variant_get(parameters, "(iiu)", &x, &y, &coordType);
    // Left and top edges are inside, right and bottom are not, as in Rect::contains(). The
    // application's rectangle is empty, so it contains no point.
    const bool inside = ExtentsOf(node, coordType).contains(x, y);
    if (name == "Contains") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inside));
      return;
    }
    GVariant* found = NullReference();
    if (inside && node.window) {
      // The deepest exposed control under the point, in the window's layout units.
      const Rect window = node.window->GetWindowRect();
      const double scale = node.window->GetScale();
      // The reverse of ExtentsOf(): the window's corner is taken off for screen coordinates, then
      // pixels are divided by the scale. At scale 1.5 with the window at x 100, screen x 250
      // becomes layout x 100.
      const Point point{static_cast<int>((coordType == 0 ? x - window.left : x) / scale),
                        static_cast<int>((coordType == 0 ? y - window.top : y) / scale)};
      Control* hit = node.window->GetPaintManager().FindControlAt(point);
      // Climbs from the hit to the ancestor directly below node, so a client goes down one level
      // per call. Over a button in a panel in the root control, the window answers the root
      // control, that answers the panel, and the panel answers the button. Asked itself, the
      // button gives the null reference, as does a point where nothing is hit.
      for (Control* c = hit; c; c = c->GetParent()) {
        if (c == node.control) break;
        if (c->GetParent() == node.control || (!node.control && !c->GetParent())) {
          // The null reference was put into no reply and is still floating; sinking and dropping
          // it frees it before the variable is used again.
          g_variant_unref(g_variant_ref_sink(found));
          found = Reference(uniqueName, ControlNode(*c));
          break;
        }
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&found, 1));
  } else if (name == "GetLayer") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", node.kind == Node::Kind::Window ? 7u : 3u));
  } else if (name == "GetMDIZOrder") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(n)", gint16{0}));
  } else if (name == "GrabFocus") {
    // The reply tells whether focus was asked for, not whether it has moved, since SetFocus() runs
    // later on the window's thread.
    const bool focusable = node.control && node.control->IsFocusable() && ControlShowing(node);
    if (focusable) RunOnWindowThread(node, [](Control& control) { control.SetFocus(); });
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", focusable));
  } else if (name == "GetAlpha") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(d)", 1.0));
  }
}

void HandleAction(const Node& node, const char* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation) {
  const std::string_view name(method);
  // MethodCall() has made sure that there is a control. For a link that is its label, whose own
  // action must not stand in for the link's, so "click" is given directly.
  const char* action = node.kind == Node::Kind::Link ? "click" : ActionOf(*node.control);
  if (name == "GetActions") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
    if (action) g_variant_builder_add(&builder, "(sss)", action, "", "");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sss))", &builder));
    return;
  }
  gint32 index = 0;
  g_variant_get(parameters, "(i)", &index);
  // An object has one action at most, so 0 is the one valid index. Others give false from DoAction
  // and an empty name.
  const bool valid = action && index == 0;
  if (name == "DoAction") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(b)", valid && DoAction(node)));
  } else if (name == "GetName" || name == "GetLocalizedName") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", valid ? action : ""));
  } else {  // GetDescription, GetKeyBinding
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ""));
  }
}

void HandleText(const Node& node, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
  const std::string_view name(method);
  // Offsets count the characters of the text without markup. The text is converted anew for each
  // call, so an offset that a client kept from earlier is measured against the present content.
  const std::u32string text = Characters(PlainText(*node.control));
  const int size = static_cast<int>(text.size());
  if (name == "GetText") {
    gint32 from = 0, to = 0;
    g_variant_get(parameters, "(ii)", &from, &to);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", Utf8(text, from, to).c_str()));
  } else if (name == "GetCharacterAtOffset") {
    gint32 offset = 0;
    g_variant_get(parameters, "(i)", &offset);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(i)", offset >= 0 && offset < size ? static_cast<gint32>(text[offset]) : 0));
  } else if (name == "GetTextAtOffset" || name == "GetStringAtOffset") {
    gint32 offset = 0;
    guint32 boundary = 0;
    g_variant_get(parameters, "(iu)", &offset, &boundary);
    // The reply carries the clamped span along with its text, so a client can go on from the end
    // of it to the next line.
    const auto [from, to] = SpanAt(text, offset, boundary);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(sii)", Utf8(text, from, to).c_str(), from, to));
  } else if (name == "GetAttributeRun" || name == "GetAttributes") {
    // No formatting is reported: one run without attributes covers the text from 0 to size,
    // whatever offset was asked for.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a{ss}ii)", EmptyAttributes(), 0, size));
  } else if (name == "GetDefaultAttributes") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{ss})", EmptyAttributes()));
  } else if (name == "GetCharacterExtents" || name == "GetRangeExtents") {
    guint32 coordType = 0;
    if (name == "GetCharacterExtents") {
      gint32 offset = 0;
      g_variant_get(parameters, "(iu)", &offset, &coordType);
    } else {
      gint32 from = 0, to = 0;
      g_variant_get(parameters, "(iiu)", &from, &to, &coordType);
    }
    // Characters have no rectangles of their own here, so both methods answer with the control's.
    // The offsets are read because coordType comes after them in the arguments.
    const Rect r = ExtentsOf(node, coordType);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(iiii)", r.left, r.top, r.width(), r.height()));
  } else if (name == "GetOffsetAtPoint") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", -1));
  } else if (name == "GetNSelections") {
    // No selection is reported, and SetCaretOffset below answers false: the text can be read
    // through this interface but not acted on.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
  } else if (name == "GetSelection") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ii)", 0, 0));
  } else if (name == "SetCaretOffset") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  }
}

void MethodCall(GDBusConnection* connection, const gchar*, const gchar* path,
                const gchar* interface, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer) {
  const std::string uniqueName = g_dbus_connection_get_unique_name(connection);
  // A path that ends in "accessible/w3" gives "w3". The path is longer than the prefix here,
  // because Introspect() offers no interfaces on the subtree's own path and GDBus therefore
  // dispatches nothing to it.
  const std::string_view node = std::string_view(path).substr(sizeof kPathPrefix - 1);
  const std::string_view interfaceName(interface);
  // Answered before the node is looked up, as these replies concern the process and not one
  // object.
  if (interfaceName == kInterfaceApplication) {
    if (std::string_view(method) == "GetLocale") {
      const char* locale = std::setlocale(LC_MESSAGES, nullptr);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(s)", locale ? locale : "C"));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ""));
    }
    return;
  }
  // The handlers reply inside WithNode(), while the locks are held. When it returns false no
  // handler has run, so the error below is the one reply the call gets.
  const bool found = WithNode(node, [&](const Node& target) {
    if (interfaceName == kInterfaceAccessible) {
      HandleAccessible(target, uniqueName, method, parameters, invocation);
    } else if (interfaceName == kInterfaceComponent) {
      HandleComponent(target, uniqueName, method, parameters, invocation);
    } else if (interfaceName == kInterfaceAction && target.control) {
      HandleAction(target, method, parameters, invocation);
    } else if (interfaceName == kInterfaceText && target.control) {
      HandleText(target, method, parameters, invocation);
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownInterface", "no such interface here");
    }
  });
  if (!found) ReturnUnknownObject(invocation);
}

GVariant* GetProperty(GDBusConnection* connection, const gchar*, const gchar* path,
                      const gchar* interface, const gchar* property, GError** error, gpointer) {
  const std::string uniqueName = g_dbus_connection_get_unique_name(connection);
  const std::string_view node = std::string_view(path).substr(sizeof kPathPrefix - 1);
  const std::string_view name(property), interfaceName(interface);
  if (interfaceName == kInterfaceApplication) {
    if (name == "ToolkitName") return g_variant_new_string("uikit");
    if (name == "Version") return g_variant_new_string("1.0");
    if (name == "AtspiVersion") return g_variant_new_string("2.1");
    Bridge& bridge = TheBridge();
    std::lock_guard lock(bridge.connectionMutex);
    return g_variant_new_int32(bridge.applicationId);
  }
  // Stays null when the object is gone or does not have the property, and that null leads to the
  // error at the end. GDBus expects either a value or an error from this function.
  GVariant* value = nullptr;
  WithNode(node, [&](const Node& target) {
    if (interfaceName == kInterfaceAccessible) {
      if (name == "Name") value = g_variant_new_string(NameOfNode(target).c_str());
      if (name == "Description") {
        const std::string tooltip = target.control ? target.control->GetToolTip() : "";
        // A tooltip that already serves as the name is not repeated as the description.
        value = g_variant_new_string(tooltip == NameOfNode(target) ? "" : tooltip.c_str());
      }
      if (name == "Parent") {
        const std::string parent = ParentNode(target);
        value = parent.empty() ? NullReference() : Reference(uniqueName, parent);
      }
      if (name == "ChildCount")
        value = g_variant_new_int32(static_cast<gint32>(ChildNodes(target).size()));
      if (name == "Locale") {
        const char* locale = std::setlocale(LC_MESSAGES, nullptr);
        value = g_variant_new_string(locale ? locale : "C");
      }
      if (name == "AccessibleId")
        value = g_variant_new_string(target.control ? target.control->GetName().c_str() : "");
    } else if (interfaceName == kInterfaceAction) {
      const bool acts = target.kind == Node::Kind::Link ||
                        (target.control && ActionOf(*target.control) != nullptr);
      // NActions is the one property of this interface, so its name is not tested. The count
      // agrees with HandleAction(), which accepts index 0 alone.
      value = g_variant_new_int32(acts ? 1 : 0);
    } else if (interfaceName == kInterfaceText && target.control) {
      const std::u32string text = Characters(PlainText(*target.control));
      value = g_variant_new_int32(name == "CharacterCount" ? static_cast<gint32>(text.size())
                                                           : CaretOf(*target.control, text));
    } else if (interfaceName == kInterfaceValue) {
      // Casting a null control gives null as well, so a window or the application ends in the
      // error below.
      if (auto* progress = dynamic_cast<const Progress*>(target.control)) {
        if (name == "MinimumValue") value = g_variant_new_double(progress->GetMinValue());
        if (name == "MaximumValue") value = g_variant_new_double(progress->GetMaxValue());
        if (name == "MinimumIncrement") value = g_variant_new_double(1);
        if (name == "CurrentValue") value = g_variant_new_double(progress->GetValue());
        // The number is written as it stands with a percent sign; it is not scaled to the range
        // from minimum to maximum.
        if (name == "Text")
          value = g_variant_new_string((std::to_string(progress->GetValue()) + "%").c_str());
      }
    }
  });
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such object or property");
  }
  return value;
}

gboolean SetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                     const gchar* property, GVariant* value, GError** error, gpointer) {
  // Id is the one property that can be written. CurrentValue is declared writable in the XML too,
  // so attempts to set it arrive here and are refused below.
  if (std::string_view(interface) == kInterfaceApplication && std::string_view(property) == "Id") {
    Bridge& bridge = TheBridge();
    std::lock_guard lock(bridge.connectionMutex);
    bridge.applicationId = g_variant_get_int32(value);
    return TRUE;
  }
  // The progress bar's value is the installer's to set, not an assistive technology's.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "read-only here");
  return FALSE;
}

// One table serves the whole subtree. Its functions find their object from the path, so Dispatch()
// sets no data for it.
const GDBusInterfaceVTable kInterfaceVTable = {MethodCall, GetProperty, SetProperty, {}};

void CacheCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
  // Nothing is cached ahead: clients ask for each object.
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(@a((so)(so)(so)iiassusau))",
                    g_variant_new_array(G_VARIANT_TYPE("((so)(so)(so)iiassusau)"), nullptr, 0)));
}

// The property handlers can be null because the Cache interface declares no properties.
const GDBusInterfaceVTable kCacheVTable = {CacheCall, nullptr, nullptr, {}};

// Lists the root alone. Windows and controls are reached by path, which the flag for unenumerated
// nodes in RunBridge() permits. g_new0() zeroes the second slot, which ends the list; GDBus frees
// the strings and the array.
gchar** Enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  gchar** nodes = g_new0(gchar*, 2);
  nodes[0] = g_strdup(kRootNode);
  return nodes;
}

GDBusInterfaceInfo** Introspect(GDBusConnection*, const gchar*, const gchar*, const gchar* node,
                                gpointer) {
  // A null node means the subtree's own path. Offering no interfaces there keeps calls away from
  // MethodCall() and GetProperty(), whose substr() would throw on a path shorter than the prefix.
  if (!node) return nullptr;
  std::vector<std::string> interfaces;
  const bool found = WithNode(node, [&](const Node& target) {
    interfaces = InterfacesOf(RoleOfNode(target), target.control);
  });
  if (!found) return nullptr;
  // The extra zeroed slot ends the list. GDBus frees the array and drops one reference per entry,
  // so one is added for each below.
  GDBusInterfaceInfo** infos = g_new0(GDBusInterfaceInfo*, interfaces.size() + 1);
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    infos[i] = g_dbus_interface_info_ref(
        g_dbus_node_info_lookup_interface(TheBridge().introspection, interfaces[i].c_str()));
  }
  return infos;
}

const GDBusInterfaceVTable* Dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, gpointer* userData, gpointer) {
  *userData = nullptr;
  return &kInterfaceVTable;
}

const GDBusSubtreeVTable kSubtreeVTable = {Enumerate, Introspect, Dispatch, {}};

// --- Finding the bus -------------------------------------------------------------------------

}  // namespace

bool IsLocalSocketBusAddress(const std::string& address) {
  // Accepts an address that names one Unix socket and nothing else. A ";" would start a further
  // address to fall back on, possibly with another transport, so lists are refused before the keys
  // are read.
  constexpr std::string_view kUnix = "unix:";
  if (!address.starts_with(kUnix) || address.find(';') != std::string::npos ||
      !g_dbus_is_address(address.c_str()))
    return false;
  // Counts the keys that name a socket. A path with a guid gives 1 and passes; a path with an
  // abstract name gives 2 and a guid alone gives 0, and both fail. A key other than these three
  // fails at once.
  int sockets = 0;
  std::string_view rest = std::string_view(address).substr(kUnix.size());
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    const std::string_view key = entry.substr(0, entry.find('='));
    if (key == "path" || key == "abstract")
      ++sockets;
    else if (key != "guid")
      return false;
    // At the last entry find() gave npos, so rest becomes empty and the loop ends.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return sockets == 1;
}

namespace {

// The accessibility bus the desktop published on the X root window (at-spi-bus-launcher does);
// a root-run program finds it there, as its environment has no session bus. Any X client can
// set the property, so only a local socket is taken from it.
std::string RootWindowBusAddress() {
  const char* displayName = std::getenv("DISPLAY");
  if (!displayName || !*displayName) return "";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  std::string address;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 counts 32-bit units, so up to 4096 bytes are read. Format 8 means that count
  // is a number of bytes, as assign() needs. A missing property or one that is not a string leaves
  // the address empty.
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "AT_SPI_BUS", False), 0, 1024, False, XA_STRING,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    address.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return IsLocalSocketBusAddress(address) ? address : "";
}

// The session bus's address, never started on demand (no autolaunch).
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  // Second choice, taken just when the socket exists; an empty result tells the caller that no
  // session bus is known.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
  }
  return "";
}

std::string AccessibilityBusAddress() {
  // The sources are tried in order and the first that yields an address wins: the environment, the
  // X root window, then the session bus's accessibility service. The session bus is not contacted
  // when an earlier source answers.
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  if (std::string address = RootWindowBusAddress(); !address.empty()) return address;
  const std::string session = SessionBusAddress();
  if (session.empty()) return "";
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return "";
  }
  std::string address;
  // Waits up to 3000 ms for the answer. That holds up the bridge's thread and not the windows.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (reply) {
    // The "&s" format borrows the string from reply, so it is copied into address before reply is
    // released.
    const gchar* value = nullptr;
    g_variant_get(reply, "(&s)", &value);
    if (value && IsLocalSocketBusAddress(value)) address = value;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return address;
}

void RunBridge() {
  // Finding the bus and connecting can block, which is why this has a thread to itself. Without a
  // bus the thread ends, the flag stays false and no events are sent.
  const std::string address = AccessibilityBusAddress();
  if (address.empty()) return;
  GMainContext* context = g_main_context_new();
  // GDBus delivers calls to the context that is the thread's default at the time of registration.
  // Pushed later, requests would go to the global default context instead of the loop at the end
  // of this function.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return;
  }
  Bridge& bridge = TheBridge();
  // The objects are registered before the connection is published and before Embed is sent, so a
  // client that learns of the application from the registry can read its tree at once.
  bridge.introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!bridge.introspection ||
      !g_dbus_connection_register_subtree(connection, "/org/a11y/atspi/accessible", &kSubtreeVTable,
                                          G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                          nullptr, nullptr, &error) ||
      !g_dbus_connection_register_object(
          connection, "/org/a11y/atspi/cache",
          g_dbus_node_info_lookup_interface(bridge.introspection, "org.a11y.atspi.Cache"),
          &kCacheVTable, nullptr, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(connection);
    return;
  }
  const std::string uniqueName = g_dbus_connection_get_unique_name(connection);
  {
    std::lock_guard lock(bridge.connectionMutex);
    bridge.connection = connection;
    bridge.uniqueName = uniqueName;
  }
  // Raised after connection and uniqueName are set, so a thread that sees it true gets both from
  // RefConnection().
  g_accessibilityConnected = true;
  // Registering makes the application a child of the desktop for every client.
  g_dbus_connection_call(
      connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
      "org.a11y.atspi.Socket", "Embed",
      g_variant_new("((so))", uniqueName.c_str(), (std::string(kPathPrefix) + kRootNode).c_str()),
      G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);  // for the rest of the process
}

// --- Events ----------------------------------------------------------------------------------

void Emit(const std::string& node, const char* interface, const char* member, const char* detail,
          int detail1, int detail2, GVariant* data) {
  std::string uniqueName;
  GDBusConnection* connection = RefConnection(&uniqueName);
  if (!connection) {
    // data is handed over by the caller. With no message to take it, the floating variant must be
    // sunk and released here.
    g_variant_unref(g_variant_ref_sink(data));
    return;
  }
  // The body of an AT-SPI event: a detail string, two numbers, a value and an empty property map.
  // It takes over data, and the signal call below takes over the body.
  GVariant* body = g_variant_new("(siiv@a{sv})", detail, detail1, detail2, data,
                                 g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  g_dbus_connection_emit_signal(connection, nullptr, (kPathPrefix + node).c_str(), interface,
                                member, body, nullptr);
  g_object_unref(connection);
}

GVariant* NoData() { return g_variant_new_int32(0); }

// detail1 carries the new state: "focused" with 1 says that the node has gained focus, with 0 that
// it has lost it.
void EmitState(const std::string& node, const char* state, bool on) {
  Emit(node, "org.a11y.atspi.Event.Object", "StateChanged", state, on ? 1 : 0, 0, NoData());
}

void EmitChildrenChanged(const std::string& parent, const std::string& child, int index,
                         bool added) {
  // The reference to the child needs the bus name, so that is fetched first. The connection is
  // given back at once, as Emit() takes a reference of its own.
  std::string uniqueName;
  if (GDBusConnection* connection = RefConnection(&uniqueName)) {
    g_object_unref(connection);
    Emit(parent, "org.a11y.atspi.Event.Object", "ChildrenChanged", added ? "add" : "remove", index,
         0, Reference(uniqueName, child));
  }
}

const char* StateName(AccessibleState state) {
  switch (state) {
    case AccessibleState::Enabled:
      return "enabled";
    case AccessibleState::Visible:
      return "visible";
    case AccessibleState::Showing:
      return "showing";
    case AccessibleState::Focused:
      return "focused";
    case AccessibleState::Checked:
      return "checked";
    case AccessibleState::Selected:
      return "selected";
    case AccessibleState::Expanded:
      return "expanded";
    case AccessibleState::Active:
      return "active";
  }
  return "";
}

}  // namespace

void StartAccessibilityBridge() {
  static std::once_flag once;
  // The first call decides. With NO_AT_BRIDGE set to "1" the bridge stays off for the whole
  // process, and later calls do nothing in either case.
  std::call_once(once, [] {
    if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::string_view(off) == "1") return;
    std::thread(RunBridge).detach();
  });
}

// The window enters the map even without a connection, so that it is there when the bus is found
// later. GetHWND() must already return the final handle, as the map and the node name are built
// from it.
void AccessibleWindowOpened(WindowImplBase& window) {
  auto entry = std::make_shared<WindowEntry>();
  entry->window = &window;
  entry->handle = window.GetHWND();
  int index;
  {
    Bridge& bridge = TheBridge();
    std::lock_guard lock(bridge.windowsMutex);
    bridge.windows[entry->handle] = entry;
    // The place in handle order: with windows 3 and 9 open, opening 7 gives index 1. It is counted
    // under the same lock as the insertion, so the map cannot change in between.
    index =
        static_cast<int>(std::distance(bridge.windows.begin(), bridge.windows.find(entry->handle)));
  }
  if (!AccessibilityConnected()) return;
  const std::string node = WindowNode(entry->handle);
  EmitChildrenChanged(kRootNode, node, index, true);
  Emit(node, "org.a11y.atspi.Event.Window", "Create", "", 0, 0,
       g_variant_new_string(window.GetAccessibleName().c_str()));
}

void AccessibleWindowClosed(WindowImplBase& window) {
  std::shared_ptr<WindowEntry> entry;
  int index = -1;
  {
    Bridge& bridge = TheBridge();
    std::lock_guard lock(bridge.windowsMutex);
    auto it = bridge.windows.find(window.GetHWND());
    // A window that was not entered, or has been taken out already, is passed over, so a second
    // call does nothing.
    if (it == bridge.windows.end() || it->second->window != &window) return;
    // Counted before the erase, after which the window has no place in the order.
    index = static_cast<int>(std::distance(bridge.windows.begin(), it));
    entry = it->second;
    // The entry leaves the map first, so that new requests cannot find the window; the wait for
    // requests already using it comes after. windowsMutex is released in between, because such a
    // request may need it to finish.
    bridge.windows.erase(it);
  }
  {
    // The caller must not hold the window's own lock: a request takes lifetime first and that lock
    // second, so the two would wait for each other.
    std::unique_lock life(entry->lifetime);  // waits for a request reading the window
    entry->window = nullptr;
  }
  if (!AccessibilityConnected()) return;
  const std::string node = WindowNode(entry->handle);
  // The window object is still read here, so it has to exist until this function returns, although
  // requests already see it as gone.
  const std::string name = window.GetAccessibleName();
  Emit(node, "org.a11y.atspi.Event.Window", "Deactivate", "", 0, 0,
       g_variant_new_string(name.c_str()));
  Emit(node, "org.a11y.atspi.Event.Window", "Destroy", "", 0, 0,
       g_variant_new_string(name.c_str()));
  EmitChildrenChanged(kRootNode, node, index, false);
}

void AccessibleWindowShown(const WindowImplBase& window, bool shown) {
  if (!AccessibilityConnected()) return;
  const std::string node = WindowNode(window.GetHWND());
  // Showing and active change together, as in StatesOf(); the window event after them carries the
  // window's name.
  EmitState(node, "showing", shown);
  EmitState(node, "active", shown);
  Emit(node, "org.a11y.atspi.Event.Window", shown ? "Activate" : "Deactivate", "", 0, 0,
       g_variant_new_string(window.GetAccessibleName().c_str()));
}

void AccessibleStateChanged(const Control& control, AccessibleState state, bool on) {
  if (!AccessibilityConnected()) return;
  const std::string node = ControlNode(control);
  EmitState(node, StateName(state), on);
  // StatesOf() sets enabled and sensitive together, so a change is announced for both.
  if (state == AccessibleState::Enabled) EmitState(node, "sensitive", on);
}

// LabelledBy() and NameOf() read the control's neighbours, so the caller needs the window's lock.
// A control that labels nothing adds a null to the loop, which is skipped.
void AccessibleNameChanged(const Control& control) {
  if (!AccessibilityConnected()) return;
  // A label's change renames the control it labels too.
  for (const Control* named : {&control, LabelledBy(control)}) {
    if (!named) continue;
    Emit(ControlNode(*named), "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", 0,
         0, g_variant_new_string(NameOf(*named).c_str()));
  }
}

void AccessibleValueChanged(const Control& control, int value) {
  if (!AccessibilityConnected()) return;
  Emit(ControlNode(control), "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-value", 0,
       0, g_variant_new_int32(value));
}

// Either pointer may be null, when focus comes from or goes to nothing. The loss is sent before
// the gain, so a client does not see two focused controls at once.
void AccessibleFocusMoved(const Control* from, const Control* to) {
  if (!AccessibilityConnected()) return;
  if (from) EmitState(ControlNode(*from), "focused", false);
  if (!to) return;
  EmitState(ControlNode(*to), "focused", true);
  Emit(ControlNode(*to), "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0, NoData());
}

void AccessibleChildrenChanged(const Control& parent, const Control& child, bool added) {
  if (!AccessibilityConnected()) return;
  // The index is the place among the visible children at the time of the call, and -1 for a child
  // that is hidden or has already left the parent. To report where a child was removed from, the
  // call must come before the removal.
  const auto siblings = Children(parent);
  auto at = std::find(siblings.begin(), siblings.end(), &child);
  const int index = at == siblings.end() ? -1 : static_cast<int>(at - siblings.begin());
  EmitChildrenChanged(ControlNode(parent), ControlNode(child), index, added);
}

}  // namespace uikit::detail
