// One window's controls, fonts, pictures and input routing. Painting works on any Cairo
// context, so the same tree renders into an X window or into an image without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uikit/control.h"
#include "uikit/image.h"
#include "uikit/markup.h"
#include "uikit/resources.h"

namespace uikit {

class INotifyListener {
 public:
  virtual ~INotifyListener() = default;
  virtual void Notify(Notification& notification) = 0;
};

// What a manager needs from the window that shows it.
class PaintHost {
 public:
  virtual ~PaintHost() = default;
  // Repaint soon, on the window's thread; callable from any thread.
  virtual void RequestRepaint() = 0;
  // Run fn on the window's thread.
  virtual void PostToOwner(std::function<void()> fn) = 0;
  // Ask for the clipboard's text; the answer goes to edit->InsertText().
  virtual void RequestPaste(Edit* edit) = 0;
  // Puts the text on the clipboard.
  virtual void SetClipboardText(const std::string& text) = 0;
  // Whether the host shows an open combo's list in a popup window of its own (the manager then
  // leaves it out of Render()), and the area such popups may cover, in client coordinates.
  virtual bool ShowsPopups() const { return false; }
  virtual Rect PopupBounds() const = 0;
};

// The attributes of a layout's root Window element.
struct WindowAttributes {
  Size size;                             // "size"
  Rect caption;                          // "caption": l,t,r,b; r and b of 0 mean "to the far edge"
  Size roundCorner;                      // "roundcorner"
  bool transparent = false;              // "bktrans"
  Size minSize;                          // "mininfo"
  Size maxSize;                          // "maxinfo"
  Color defaultTextColor = 0xFF000000;   // "defaultfontcolor"
  Color disabledTextColor = 0xFFA7A6AA;  // "disabledfontcolor" / "disabledtextcolor"
  Color linkColor = 0xFF0A66C2;          // "linkfontcolor"
  Color focusColor = 0xFF2F7CF6;         // "focuscolor": the keyboard focus mark
};

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // Reads a layout file of the skin and makes it this manager's tree. Files are looked up as
  // named, then under skinFolder. On failure *error names the file, the line and the cause,
  // and the manager keeps its previous tree.
  bool LoadLayout(std::shared_ptr<SkinSource> skin, std::string_view file, std::string* error,
                  std::string_view skinFolder = {});
  // Makes a tree built in code this manager's, with the window attributes and fonts a layout
  // file would give (font defaultFont is the default).
  void SetLayout(std::unique_ptr<Control> root, const WindowAttributes& attributes,
                 std::map<int, FontSpec> fonts = {}, int defaultFont = 0);
  std::shared_ptr<SkinSource> GetSkin() const;
  // A file of the skin, looked up as LoadLayout does (*error: why an existing one was refused).
  std::optional<std::string> ReadSkinFile(std::string_view path,
                                          std::string* error = nullptr) const;

  Control* GetRoot() const;
  // The first control of that name in document order, or nullptr.
  Control* FindControl(std::string_view name) const;
  template <class T>
  T* Find(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // The deepest visible control under the point.
  Control* FindControlAt(Point point) const;

  WindowAttributes GetWindowAttributes() const;
  Color GetDefaultDisabledColor() const;
  void SetDefaultDisabledColor(Color color);
  FontSpec GetFont(int id) const;  // -1 or unknown: the default font
  std::map<int, FontSpec> GetFonts() const;
  void AddFont(int id, const FontSpec& font, bool isDefault);
  // Attribute list a <Default name="class"> gave, applied before a control's own attributes.
  std::string GetDefaultAttributes(std::string_view className) const;

  // Pictures by name: registered ones first, else loaded from the skin on first use.
  // nullptr when neither has it (a picture the skin has but that cannot be used is named on
  // standard error once).
  std::shared_ptr<Image> GetImage(std::string_view name);
  // Whether GetImage(name) would find a picture, told without decoding one: a registered or
  // loaded picture, or a skin file that begins as a usable PNG (one whose pixels turn out to be
  // damaged counts here, while GetImage gives nullptr for it).
  bool HasImage(std::string_view name);
  // Decodes, on a thread of its own, the pictures the shown controls (visible, on the selected
  // page of every tab layout, wherever the layout puts them) paint in their present state; the
  // next Render() waits for it. A window starts it as it is made, so those pictures decode while
  // the rest of the window is made.
  void PrefetchShownImages();
  // Waits until that decoding is done. Call without holding Mutex().
  void WaitForPrefetch();
  void AddImage(std::string_view name, std::shared_ptr<Image> image);
  void RemoveImage(std::string_view name);

  void AddNotifier(INotifyListener* listener);
  void RemoveNotifier(INotifyListener* listener);
  // Delivers to every listener on the owner thread: at once when called there, else posted.
  void SendNotify(Notification notification);

  void SetHost(PaintHost* host);
  // The thread that owns the window (the creating thread until a window adopts the manager).
  void SetOwnerThread(std::thread::id id);
  bool IsOwnerThread() const;
  std::recursive_mutex& Mutex() const { return mutex_; }
  void Invalidate(bool relayout = false);

  // The layout's size, in layout units.
  Size GetClientSize() const;
  void SetClientSize(Size size);
  // Screen pixels per layout unit (1 by default). Above 1 everything is drawn at that scale:
  // texts with fonts of that size, pictures from the skin's "name@2x.png" where it has one,
  // else the picture stretched with a smooth filter. Set before the first picture is taken.
  double GetScale() const;
  void SetScale(double scale);
  // The client size in screen pixels: GetClientSize() times the scale, rounded.
  Size GetDeviceSize() const;
  // A right-to-left window (a language written so) mirrors its layout: rows run from the right,
  // floating controls take their place from the right edge, alignments and paddings swap sides,
  // scrollbars go left, progress fills from the right, texts are right-to-left paragraphs and
  // pictures marked mirror='true' are flipped. Any thread; the window lays out anew.
  bool IsRightToLeft() const { return rightToLeft_; }
  void SetRightToLeft(bool rightToLeft);
  // Lays the tree out when needed and paints everything, on a context in screen pixels.
  void Render(cairo_t* cr);
  // A picture of GetDeviceSize().
  std::shared_ptr<Image> RenderToImage();

  // Routes one input event (owner thread). False when nothing used it (the window then gives
  // Escape and Enter to its default key response).
  bool DispatchInput(const InputEvent& event);
  Control* GetFocus() const;
  void SetFocus(Control* control, bool byKeyboard = false);
  // Tab order: buttons, options, check boxes, combos and edits that are shown and enabled.
  void MoveFocus(bool forward);
  // Whether a press at the point drags the window: inside the caption area and not on
  // something that takes clicks.
  bool IsCaptionAt(Point point) const;
  Combo* GetOpenCombo() const;
  void SetOpenCombo(Combo* combo);
  // Where an open combo's list may go: the host's popup area, else the client area.
  Rect GetPopupBounds() const;
  // The control under the pointer (nullptr when none or disabled).
  Control* GetHotControl() const;
  // The clipboard of the host's display; without a host or display, one within this process.
  void RequestPaste(Edit* edit);
  void CopyToClipboard(const std::string& text);
  bool ShowsFocusMark(const Control* control) const;
  // Whether the control and all its ancestors are enabled and visible.
  static bool IsEffectivelyEnabled(const Control* control);
  static bool IsEffectivelyVisible(const Control* control);

 private:
  friend class LayoutReader;
  void AdoptRoot(std::unique_ptr<Control> root);
  // Whether the control and its ancestors are visible and on their tab layouts' selected pages.
  static bool IsShownInTree(const Control* control);

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<SkinSource> skin_;
  std::string skinFolder_;
  std::unique_ptr<Control> root_;
  WindowAttributes attributes_;
  std::map<int, FontSpec> fonts_;
  int defaultFont_ = 0;
  std::map<std::string, std::string, std::less<>> defaults_;
  std::map<std::string, std::shared_ptr<Image>, std::less<>> images_;
  std::map<std::string, std::shared_ptr<Image>, std::less<>> registeredImages_;
  std::vector<INotifyListener*> listeners_;
  PaintHost* host_ = nullptr;
  std::thread::id owner_;
  Size clientSize_;
  double scale_ = 1.0;
  std::atomic<bool> rightToLeft_{false};
  bool needLayout_ = true;
  Control* focus_ = nullptr;
  bool keyboardFocus_ = false;
  Control* hot_ = nullptr;
  Control* captured_ = nullptr;
  Combo* openCombo_ = nullptr;
  // The last press, for double clicks.
  std::chrono::steady_clock::time_point lastPressTime_;
  Point lastPressPoint_;
  Control* lastPressTarget_ = nullptr;
  std::future<void> prefetch_;  // last: destroyed (waited for) first
};

}  // namespace uikit
