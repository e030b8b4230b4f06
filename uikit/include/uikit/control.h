// Controls of a layout. A window's controls live in one tree owned by its PaintManager; every
// public getter and setter may be called from any thread (they take the manager's lock), the
// window's own thread repaints. Notifications are delivered on the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/markup.h"
#include "uikit/types.h"

namespace uikit {

class PaintManager;
class Control;

// What a control tells its window: "click", "link", "itemselect", "selectchanged",
// "headerclick", "textchanged", "windowinit", "setfocus", "killfocus".
struct Notification {
  std::string type;
  Control* sender = nullptr;
  std::uintptr_t wParam = 0;  // link index; new item of "itemselect"
  std::intptr_t lParam = 0;   // old item of "itemselect"
  Point point;                // pointer position, window coordinates
  std::string linkTarget;     // "link": the {a target}, or empty
  std::string linkText;       // "link": the text of the link
};

// X keysyms of the keys the toolkit acts on.
namespace keys {
inline constexpr unsigned kBackSpace = 0xff08;
inline constexpr unsigned kTab = 0xff09;
inline constexpr unsigned kReturn = 0xff0d;
inline constexpr unsigned kEscape = 0xff1b;
inline constexpr unsigned kHome = 0xff50;
inline constexpr unsigned kLeft = 0xff51;
inline constexpr unsigned kUp = 0xff52;
inline constexpr unsigned kRight = 0xff53;
inline constexpr unsigned kDown = 0xff54;
inline constexpr unsigned kEnd = 0xff57;
inline constexpr unsigned kKeypadEnter = 0xff8d;
inline constexpr unsigned kIsoLeftTab = 0xfe20;
inline constexpr unsigned kDelete = 0xffff;
inline constexpr unsigned kSpace = 0x20;
inline constexpr unsigned kLowerA = 0x61;
inline constexpr unsigned kLowerC = 0x63;
inline constexpr unsigned kLowerV = 0x76;
inline constexpr unsigned kShiftMask = 1;
inline constexpr unsigned kControlMask = 4;
}  // namespace keys

enum class InputKind { MouseMove, MouseLeave, ButtonDown, ButtonUp, Wheel, KeyDown, Text };

struct InputEvent {
  InputKind kind = InputKind::MouseMove;
  Point point;
  int button = 1;    // 1 left; ButtonDown/ButtonUp
  int clicks = 1;    // ButtonDown: 2 for the second press of a double click (set by the manager)
  int wheel = 0;     // Wheel: negative scrolls up
  unsigned key = 0;  // KeyDown: X keysym
  unsigned modifiers = 0;
  std::string text;  // Text: UTF-8 typed or pasted
};

// A control's pictures by state, from the attributes normalimage, hotimage, pushedimage,
// disabledimage and focusedimage.
struct StateImages {
  std::string normal;
  std::string hot;
  std::string pushed;
  std::string disabled;
  std::string focused;
  // Takes the attribute when it is one of the five; false otherwise.
  bool SetAttribute(std::string_view name, std::string_view value);
  // The picture of the state that has one, in this order: disabled, pushed, hot, focused;
  // else the normal one.
  const std::string& For(bool enabled, bool pushed, bool hot, bool focused) const;
};

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::string_view GetClass() const { return "Control"; }
  // Applies one layout attribute; false when the control does not know the name.
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  PaintManager* GetManager() const { return manager_; }
  Control* GetParent() const { return parent_; }

  std::string GetName() const;
  std::string GetText() const;
  std::wstring GetTextW() const { return WideFromUtf8(GetText()); }
  void SetText(std::string_view text);
  void SetText(const std::wstring& text) { SetText(Utf8FromWide(text)); }
  void SetText(const char* text) { SetText(std::string_view(text)); }
  void SetText(const wchar_t* text) { SetText(std::wstring(text)); }
  std::string GetToolTip() const;
  void SetToolTip(std::string_view text);

  bool IsVisible() const;
  virtual void SetVisible(bool visible);
  bool IsEnabled() const;
  void SetEnabled(bool enabled);
  std::string GetBkImage() const;
  void SetBkImage(std::string_view image);
  Color GetBkColor() const;
  void SetBkColor(Color color);
  Color GetTextColor() const;
  void SetTextColor(Color color);
  int GetFixedWidth() const;
  void SetFixedWidth(int width);
  int GetFixedHeight() const;
  void SetFixedHeight(int height);
  bool IsFloat() const;
  // The rectangle the last layout gave the control, in window coordinates.
  Rect GetPos() const;
  // Whether the text shows inline markup, and wraps.
  bool ShowsMarkup() const;
  bool IsMultiline() const;
  // Names the control for assistive technologies, unique in the process.
  std::uint64_t GetAccessibleId() const { return accessibleId_; }

  void SetFocus();
  bool IsFocused() const;
  // Tab stop: focusable controls take the keyboard focus and show a focus mark.
  virtual bool IsFocusable() const { return false; }
  // What a click or Space does.
  virtual void Activate() {}

  // Walks this control and its descendants in document order; stops when fn returns false.
  virtual bool Visit(const std::function<bool(Control*)>& fn);

  // --- Below: called by the PaintManager with its lock held. ---
  virtual void Layout(const Rect& rect);
  virtual void Paint(cairo_t* cr, const Rect& clip);
  // The image descriptions the control paints in its present state: its background and the
  // picture of its state (a scrollbar's are left out).
  std::vector<std::string> ShownImages() const;
  // The deepest visible control under the point, or nullptr.
  virtual Control* HitTest(Point point);
  // Input the manager routes to this control (lock not held).
  virtual void HandleInput(const InputEvent& event);
  // Whether a press at the point belongs to the control (else it may drag the window).
  virtual bool IsInteractiveAt(Point point) const;
  // Size a container gives the control on its free axis when it has no fixed size there.
  Size MinSize() const { return {minWidth_, minHeight_}; }
  Size MaxSize() const { return {maxWidth_, maxHeight_}; }
  Edges Padding() const { return padding_; }
  Rect FloatPos() const { return floatPos_; }

 protected:
  // Layouts, the combo and option groups read the state of other controls.
  friend class PaintManager;
  friend class LayoutReader;
  friend class Container;
  friend class VerticalLayout;
  friend class HorizontalLayout;
  friend class TabLayout;
  friend class Option;
  friend class Combo;

  std::unique_lock<std::recursive_mutex> Lock() const;
  // Marks the window for repainting (and relayout) from any thread.
  void Invalidate(bool relayout = false) const;
  // Sends a notification; call without holding the lock.
  void Notify(std::string_view type, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
              Point point = {});
  TextStyle MakeTextStyle() const;
  Rect TextRect() const;
  // Right-to-left windows mirror their layouts: left and right edges trade places, a rectangle
  // laid out from the left of an area goes as far from its right, texts align the other way.
  bool RightToLeft() const;
  Edges StartToEnd(const Edges& edges) const;
  Rect MirroredIn(const Rect& rect, const Rect& area) const;
  void PaintBackground(cairo_t* cr);
  // The picture of the control's present state (empty when none), painted over the background.
  virtual const std::string& StatusImage() const;
  virtual void PaintStatusImage(cairo_t* cr);
  virtual void PaintText(cairo_t* cr);
  void PaintBorder(cairo_t* cr);
  void PaintFocusMark(cairo_t* cr);
  // Draws an image description ("file" or "file='f' source='..' dest='..' corner='..' fade='n'")
  // into rect; false when the picture is missing.
  bool DrawImage(cairo_t* cr, std::string_view image, const Rect& rect) const;

  PaintManager* manager_ = nullptr;
  Control* parent_ = nullptr;
  std::string name_;
  std::string text_;
  std::string tooltip_;
  bool visible_ = true;
  bool enabled_ = true;
  bool float_ = false;
  Rect floatPos_;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  int minWidth_ = 0;
  int minHeight_ = 0;
  int maxWidth_ = 0;   // 0: none
  int maxHeight_ = 0;  // 0: none
  Edges padding_;
  Color bkColor_ = 0;
  std::string bkImage_;
  Color borderColor_ = 0;
  int borderSize_ = 0;
  Size borderRound_;
  Color textColor_ = 0;          // 0: the window's default
  Color disabledTextColor_ = 0;  // 0: the window's default
  int font_ = -1;                // -1: the window's default font
  HAlign align_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Edges textPadding_;
  bool multiline_ = false;
  bool endEllipsis_ = false;
  bool showHtml_ = false;
  Rect rect_;
  bool hot_ = false;
  bool pushed_ = false;

 private:
  const std::uint64_t accessibleId_;
};

// Control with children. Children are laid out by the subclasses; a plain Container gives
// each visible child its whole inner area.
class Container : public Control {
 public:
  std::string_view GetClass() const override { return "Container"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;

  int GetCount() const;
  Control* GetItemAt(int index) const;
  int GetItemIndex(const Control* child) const;
  // Takes ownership; the child joins this container's window.
  void Add(std::unique_ptr<Control> child);
  int GetScrollPos() const;
  void SetScrollPos(int pos);
  int GetScrollRange() const;

  bool Visit(const std::function<bool(Control*)>& fn) override;
  void Layout(const Rect& rect) override;
  void Paint(cairo_t* cr, const Rect& clip) override;
  Control* HitTest(Point point) override;
  void HandleInput(const InputEvent& event) override;
  bool IsInteractiveAt(Point point) const override;

 protected:
  friend class PaintManager;
  Rect InnerRect() const;
  // Lays out the flowing (non-float) children inside inner; returns the content extent on the
  // flow axis (for scrolling).
  virtual int LayoutChildren(const Rect& inner);
  // One child after another along an axis; the extent used along it.
  int LayoutFlow(const Rect& inner, bool vertical);
  void LayoutFloatChild(Control* child);
  virtual bool ChildShown(const Control* child) const { return child->visible_; }
  Rect ScrollbarRect() const;
  Rect ThumbRect() const;

  std::vector<std::unique_ptr<Control>> children_;
  Edges inset_;
  int childPadding_ = 0;
  bool vscroll_ = false;
  std::string scrollbarStyle_;  // attributes overriding the window's "VScrollBar" default
  int scrollPos_ = 0;
  int scrollRange_ = 0;  // content height minus visible height, 0 when all fits
  bool draggingThumb_ = false;
  int dragOffset_ = 0;
};

class VerticalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }

 protected:
  int LayoutChildren(const Rect& inner) override;
};

class HorizontalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }

 protected:
  int LayoutChildren(const Rect& inner) override;
};

// Shows one child, the selected page.
class TabLayout : public Container {
 public:
  std::string_view GetClass() const override { return "TabLayout"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int GetCurSel() const;
  // False when index is not a page.
  bool SelectItem(int index);

 protected:
  bool ChildShown(const Control* child) const override;

 private:
  int selected_ = 0;
};

class Label : public Control {
 public:
  std::string_view GetClass() const override { return "Label"; }
  void HandleInput(const InputEvent& event) override;
  bool IsInteractiveAt(Point point) const override;
  // Raises "link" for the link at that position among the text's links, as a click on it does.
  void ActivateLink(int index);

 private:
  void NotifyLink(const LinkHit& hit, Point point);
};

// Multi-line text, top-aligned, with links when markup is shown.
class Text : public Label {
 public:
  Text();
  std::string_view GetClass() const override { return "Text"; }
};

class Button : public Label {
 public:
  Button();
  std::string_view GetClass() const override { return "Button"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void SetNormalImage(std::string_view image);
  void SetHotImage(std::string_view image);
  void SetPushedImage(std::string_view image);
  void SetDisabledImage(std::string_view image);

  bool IsFocusable() const override { return true; }
  void Activate() override;
  void HandleInput(const InputEvent& event) override;
  bool IsInteractiveAt(Point point) const override;

 protected:
  const std::string& StatusImage() const override;
  void PaintStatusImage(cairo_t* cr) override;
  StateImages images_;
  Color hotTextColor_ = 0;
  Color pushedTextColor_ = 0;
  Color hotBkColor_ = 0;
  Color pushedBkColor_ = 0;
};

// A button that stays selected; options of one group select one at a time.
class Option : public Button {
 public:
  Option();
  std::string_view GetClass() const override { return "Option"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  std::string GetGroup() const;
  bool IsSelected() const;
  // Selecting raises "selectchanged" (also when it was selected already, for a grouped option)
  // and unselects the group's others; unselecting a check box raises it too.
  void Selected(bool selected, bool notify = true);
  void Activate() override;

 protected:
  const std::string& StatusImage() const override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  std::string group_;
  bool selected_ = false;
  std::string selectedImage_;
  std::string selectedHotImage_;
  std::string selectedPushedImage_;
  std::string selectedDisabledImage_;
  Color selectedTextColor_ = 0;
  Color selectedBkColor_ = 0;
};

class CheckBox : public Option {
 public:
  std::string_view GetClass() const override { return "CheckBox"; }
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool checked, bool notify = true) { Selected(checked, notify); }
};

// One item of a combo's list.
class ListLabelElement : public Label {
 public:
  std::string_view GetClass() const override { return "ListLabelElement"; }
};

class Combo : public Control {
 public:
  Combo();
  std::string_view GetClass() const override { return "Combo"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int GetCount() const;
  ListLabelElement* GetItemAt(int index) const;
  void Add(std::unique_ptr<ListLabelElement> item);
  int GetCurSel() const;
  // Selects an item (visible or not; -1 clears); when the selection changes it raises
  // "itemselect" at once. False when the index is out of range.
  bool SelectItem(int index, bool takeFocus = false);
  bool IsDropDownOpen() const;
  void SetDropDownOpen(bool open);
  // The area of item index in the open list (empty when closed or hidden), and of the whole
  // list, in window coordinates (a list in a popup may reach outside the window).
  Rect GetItemRect(int index) const;
  Rect GetDropDownRect() const;

  bool IsFocusable() const override { return true; }
  void Activate() override;
  bool Visit(const std::function<bool(Control*)>& fn) override;
  void HandleInput(const InputEvent& event) override;
  bool IsInteractiveAt(Point point) const override;
  // The open list is painted over everything else and sees the input first.
  void PaintDropDown(cairo_t* cr);
  bool HandleDropDownInput(const InputEvent& event);

 protected:
  const std::string& StatusImage() const override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;

 private:
  Rect DropDownRect() const;
  void ScrollIntoView(int index);
  std::vector<int> VisibleItems() const;
  int ItemAtPoint(Point point) const;

  std::vector<std::unique_ptr<ListLabelElement>> items_;
  int selected_ = -1;
  bool open_ = false;
  int hotItem_ = -1;
  int dropScroll_ = 0;
  int itemHeight_ = 26;
  int dropHeight_ = 240;
  StateImages images_;
  Color dropBkColor_ = 0xFFFFFFFF;
  Color dropBorderColor_ = 0xFFB8BEC7;
  Color itemHotBkColor_ = 0xFFE8F0FB;
  Color itemSelectedBkColor_ = 0xFFD3E3F8;
  Color itemTextColor_ = 0;
  Edges itemTextPadding_{8, 0, 8, 0};
};

class Edit : public Label {
 public:
  Edit();
  std::string_view GetClass() const override { return "Edit"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  bool IsReadOnly() const;
  void SetReadOnly(bool readOnly);
  // Inserts at the caret as if typed or pasted, in place of the selection (line breaks are
  // dropped, invalid UTF-8 is replaced).
  void InsertText(std::string_view text);
  void SelectAll();
  std::string GetSelectedText() const;
  // Byte offset of the caret in the text.
  std::size_t GetCaretOffset() const;

  bool IsFocusable() const override { return true; }
  // Mouse: a press places the caret (with Shift it extends the selection), dragging selects, a
  // double click selects a word. Keys: arrows, Home, End (with Shift they select), Backspace,
  // Delete, Ctrl+A, Ctrl+C (copies the selection), Ctrl+V.
  void HandleInput(const InputEvent& event) override;
  bool IsInteractiveAt(Point) const override { return true; }

 protected:
  void PaintText(cairo_t* cr) override;

 private:
  // With the lock held.
  TextStyle EditStyle() const;
  std::size_t IndexAtX(int x) const;
  void SelectWordAt(std::size_t offset);
  bool DeleteSelection();
  void ClampOffsets();

  std::size_t caret_ = 0;   // byte offsets, on character boundaries
  std::size_t anchor_ = 0;  // the selection runs from the anchor to the caret
  bool selecting_ = false;  // the left button is down inside
  int scroll_ = 0;          // pixels of text scrolled out on the left at the last paint
  bool readOnly_ = false;
  std::size_t maxChars_ = 255;
  Color caretColor_ = 0xFF202020;
  Color selectionColor_ = 0xFFB5D3F7;
};

// Holds a long text (a licence, say) and shows it read-only, wrapped and top-aligned.
class RichEdit : public Label {
 public:
  RichEdit();
  std::string_view GetClass() const override { return "RichEdit"; }
};

class Progress : public Label {
 public:
  Progress();
  std::string_view GetClass() const override { return "Progress"; }
  bool SetAttribute(std::string_view name, std::string_view value) override;
  int GetMinValue() const;
  int GetMaxValue() const;
  int GetValue() const;
  void SetValue(int value);
  void SetForeImage(std::string_view image);

 protected:
  const std::string& StatusImage() const override;
  void PaintStatusImage(cairo_t* cr) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string foreImage_;
  Color foreColor_ = 0;
};

}  // namespace uikit
