/*
 * Keeps a window's control tree and does the work around it: takes in a layout, finds and caches
 * pictures, routes input, tracks focus and draws through cairo. Both ways of setting a layout end
 * in AdoptRoot; after that, changes mostly go through Invalidate, which marks the layout stale if
 * asked and requests a repaint, and Render does the real layout and painting. Shared state sits
 * behind mutex_, which one thread must be able to lock repeatedly, since many methods call
 * Invalidate while holding it. Controls' input handlers and notification listeners are called
 * after DispatchInput and SendNotify have let go of their own lock. WaitForPrefetch has to come
 * before taking mutex_, because the decoding thread needs that lock to finish.
 */
#include "uikit/paint_manager.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "accessibility.h"
#include "attributes.h"
#include "clipboard.h"
#include "drawing.h"
#include "layout_reader.h"

namespace uikit {
namespace {

constexpr std::chrono::milliseconds kDoubleClickTime{500};

// "skin/a.png" -> "skin/a@2x.png": the picture drawn for screens of twice the density.
std::string HighDensityName(std::string_view name) {
  // A dot counts as the start of an extension only after the last slash. In "pic.v2/a" the dot is
  // at 3 and the slash at 6, so the suffix goes to the end: "pic.v2/a@2x".
  std::string path(name);
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "@2x";
  return path.insert(dot, "@2x");
}

// The skin files that can stand for a picture, with their density, in the order they are tried.
std::vector<std::pair<std::string, double>> PictureFiles(std::string_view name, double scale) {
  std::vector<std::pair<std::string, double>> files;
  if (scale > 1) files.emplace_back(HighDensityName(name), 2);
  files.emplace_back(std::string(name), 1);
  return files;
}

// The key for both picture maps. Lower-casing lets names that differ only in case share an entry;
// the lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string ImageKey(std::string_view name) {
  std::string key = NormalizeSkinPath(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

// The constructing thread counts as the owner until SetOwnerThread names another.
PaintManager::PaintManager() : owner_(std::this_thread::get_id()) {}

PaintManager::~PaintManager() = default;

bool PaintManager::LoadLayout(std::shared_ptr<SkinSource> skin, std::string_view file,
                              std::string* error, std::string_view skinFolder) {
  // A prefetch still running would read the old skin and could put its pictures into the cache
  // after it is cleared below.
  WaitForPrefetch();
  if (!skin) {
    if (error) *error = "no skin to read " + std::string(file) + " from";
    return false;
  }
  // Reading happens without the lock and collects its results in the reader. The members below are
  // replaced only once a root exists, so a failed read returns before touching them.
  LayoutReader reader(*this, skin, std::string(skinFolder));
  std::unique_ptr<Control> root = reader.Read(file, error);
  if (!root) return false;
  std::lock_guard lock(mutex_);
  skin_ = std::move(skin);
  skinFolder_ = NormalizeSkinPath(skinFolder);
  // The slash at the end lets ReadSkinFile simply join folder and path: "a/b" is kept as "a/b/",
  // while an empty folder stays empty and means no second place to look.
  if (!skinFolder_.empty() && !skinFolder_.ends_with('/')) skinFolder_ += '/';
  attributes_ = reader.attributes;
  fonts_ = reader.fonts;
  defaultFont_ = reader.defaultFont;
  defaults_ = reader.defaults;
  images_.clear();
  AdoptRoot(std::move(root));
  // The layout's own size is only a starting value; a size the window already has wins over it.
  if (clientSize_.cx <= 0 || clientSize_.cy <= 0) clientSize_ = attributes_.size;
  return true;
}

// Takes a tree built by the caller, which must not be null. The skin and its folder stay as they
// are, so pictures still come from the skin loaded before, while the default attributes per class
// are dropped.
void PaintManager::SetLayout(std::unique_ptr<Control> root, const WindowAttributes& attributes,
                             std::map<int, FontSpec> fonts, int defaultFont) {
  WaitForPrefetch();
  std::lock_guard lock(mutex_);
  attributes_ = attributes;
  fonts_ = std::move(fonts);
  defaultFont_ = defaultFont;
  defaults_.clear();
  images_.clear();
  root_.reset();
  root->Visit([this](Control* control) {
    control->manager_ = this;
    return true;
  });
  AdoptRoot(std::move(root));
  if (clientSize_.cx <= 0 || clientSize_.cy <= 0) clientSize_ = attributes_.size;
}

std::shared_ptr<SkinSource> PaintManager::GetSkin() const {
  std::lock_guard lock(mutex_);
  return skin_;
}

std::optional<std::string> PaintManager::ReadSkinFile(std::string_view path,
                                                      std::string* error) const {
  // Skin and folder are copied under the lock and the read runs outside it. The shared pointer
  // keeps the skin alive even if LoadLayout replaces it meanwhile.
  std::shared_ptr<SkinSource> skin;
  std::string folder;
  {
    std::lock_guard lock(mutex_);
    skin = skin_;
    folder = skinFolder_;
  }
  if (!skin) return std::nullopt;
  std::string readError;
  auto content = skin->Read(path, &readError);
  // The folder is tried only when the first read gave neither content nor an error text. A
  // reported error ends the search and reaches the caller, so a file that exists but fails to read
  // is not hidden by another one.
  if (!content && readError.empty() && !folder.empty()) {
    content = skin->Read(folder + NormalizeSkinPath(path), &readError);
  }
  if (!content && error) *error = readError;
  return content;
}

// The caller holds mutex_. The raw pointers into the old tree are cleared before assigning root_
// destroys that tree; otherwise the next input or paint would follow them to dead controls.
void PaintManager::AdoptRoot(std::unique_ptr<Control> root) {
  focus_ = hot_ = captured_ = lastPressTarget_ = nullptr;
  openCombo_ = nullptr;
  root_ = std::move(root);
  root_->Visit([this](Control* control) {
    control->manager_ = this;
    return true;
  });
  needLayout_ = true;
}

Control* PaintManager::GetRoot() const {
  std::lock_guard lock(mutex_);
  return root_.get();
}

// The tree keeps ownership of the control, so the pointer is of no use once a new layout has
// replaced the root. An empty name finds nothing, even though unnamed controls may exist.
Control* PaintManager::FindControl(std::string_view name) const {
  std::lock_guard lock(mutex_);
  Control* found = nullptr;
  if (!root_ || name.empty()) return nullptr;
  root_->Visit([&](Control* control) {
    if (control->name_ != name) return true;
    found = control;
    return false;
  });
  return found;
}

Control* PaintManager::FindControlAt(Point point) const {
  std::lock_guard lock(mutex_);
  return root_ ? root_->HitTest(point) : nullptr;
}

WindowAttributes PaintManager::GetWindowAttributes() const {
  std::lock_guard lock(mutex_);
  return attributes_;
}

Color PaintManager::GetDefaultDisabledColor() const {
  std::lock_guard lock(mutex_);
  return attributes_.disabledTextColor;
}

void PaintManager::SetDefaultDisabledColor(Color color) {
  std::lock_guard lock(mutex_);
  attributes_.disabledTextColor = color;
  Invalidate();
}

FontSpec PaintManager::GetFont(int id) const {
  std::lock_guard lock(mutex_);
  // A negative id goes straight to the default font, even if the map holds an entry for it.
  // Without a default either, the caller gets a plain FontSpec rather than a failure.
  if (auto it = fonts_.find(id); id >= 0 && it != fonts_.end()) return it->second;
  if (auto it = fonts_.find(defaultFont_); it != fonts_.end()) return it->second;
  return FontSpec{};
}

std::map<int, FontSpec> PaintManager::GetFonts() const {
  std::lock_guard lock(mutex_);
  return fonts_;
}

void PaintManager::AddFont(int id, const FontSpec& font, bool isDefault) {
  std::lock_guard lock(mutex_);
  fonts_[id] = font;
  if (isDefault) defaultFont_ = id;
  Invalidate();
}

std::string PaintManager::GetDefaultAttributes(std::string_view className) const {
  std::lock_guard lock(mutex_);
  auto it = defaults_.find(className);
  return it == defaults_.end() ? std::string() : it->second;
}

// Looks first at registered pictures, then at the cache, then in the skin. Reading and decoding
// run without the lock, so two threads may decode the same picture at once; the later one's result
// stays in the cache.
std::shared_ptr<Image> PaintManager::GetImage(std::string_view name) {
  std::string key = ImageKey(name);
  if (key.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto it = registeredImages_.find(key); it != registeredImages_.end()) return it->second;
    if (auto it = images_.find(key); it != images_.end()) return it->second;
  }
  auto load = [this](const std::string& path) {
    std::string error;
    std::shared_ptr<Image> picture;
    if (auto bytes = ReadSkinFile(path, &error)) picture = Image::FromPng(*bytes, &error);
    // An empty error means the file was simply not found, which is normal for a missing "@2x"
    // variant and so is not reported.
    if (!picture && !error.empty())
      std::fprintf(stderr, "uikit: picture %s: %s\n", path.c_str(), error.c_str());
    return picture;
  };
  std::shared_ptr<Image> image;
  for (const auto& [path, density] : PictureFiles(name, GetScale())) {
    image = load(path);
    if (!image) continue;
    // The density tells the picture how many of its pixels make one layout unit, so the "@2x" file
    // stands for the same size as the plain one.
    image->SetScale(density);
    break;
  }
  std::lock_guard lock(mutex_);
  images_[key] = image;  // a miss is remembered too, so painting does not retry every time
  return image;
}

// Answers from the maps when it can; a remembered miss counts as no. Otherwise it checks only the
// PNG header and leaves the cache alone, so a later GetImage still has to decode the file.
bool PaintManager::HasImage(std::string_view name) {
  std::string key = ImageKey(name);
  if (key.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    if (registeredImages_.contains(key)) return true;
    if (auto it = images_.find(key); it != images_.end()) return it->second != nullptr;
  }
  for (const auto& file : PictureFiles(name, GetScale())) {
    auto bytes = ReadSkinFile(file.first);
    if (bytes && Image::CheckPngHeader(*bytes)) return true;
  }
  return false;
}

// Decodes the pictures of the currently shown controls on another thread, to have them in the
// cache by the first paint. The names are gathered under the lock beforehand, so the worker never
// walks the tree.
void PaintManager::PrefetchShownImages() {
  WaitForPrefetch();
  std::vector<std::string> files;
  {
    std::lock_guard lock(mutex_);
    if (!root_) return;
    root_->Visit([&files](Control* control) {
      // IsShownInTree rather than IsEffectivelyVisible: before the first layout the rectangles may
      // still be empty, and those controls would be left out.
      if (IsShownInTree(control)) {
        for (const std::string& image : control->ShownImages())
          files.push_back(detail::ParseImageSpec(image).file);
      }
      return true;
    });
  }
  if (files.empty()) return;
  auto decode = [this, files = std::move(files)] {
    for (const std::string& file : files) GetImage(file);
  };
  std::lock_guard lock(mutex_);
  try {
    prefetch_ = std::async(std::launch::async, std::move(decode));
  } catch (const std::system_error&) {
    // No thread to be had: the first paint decodes them, as it would have.
  }
}

// Must not be called with mutex_ held: the worker takes that lock in GetImage, and the two would
// wait for each other forever. For the same reason the future is moved out under the lock but
// waited on after it is released.
void PaintManager::WaitForPrefetch() {
  std::future<void> prefetch;
  {
    std::lock_guard lock(mutex_);
    prefetch = std::move(prefetch_);
  }
  if (prefetch.valid()) prefetch.wait();
}

// Registered pictures take precedence over skin files of the same name. They live in a map of
// their own, so they survive a new layout and a change of scale, which clear only images_.
void PaintManager::AddImage(std::string_view name, std::shared_ptr<Image> image) {
  std::lock_guard lock(mutex_);
  registeredImages_[ImageKey(name)] = std::move(image);
  Invalidate();
}

void PaintManager::RemoveImage(std::string_view name) {
  std::lock_guard lock(mutex_);
  registeredImages_.erase(ImageKey(name));
  Invalidate();
}

void PaintManager::AddNotifier(INotifyListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void PaintManager::RemoveNotifier(INotifyListener* listener) {
  std::lock_guard lock(mutex_);
  std::erase(listeners_, listener);
}

void PaintManager::SendNotify(Notification notification) {
  std::vector<INotifyListener*> listeners;
  {
    // The host is reached under the lock: once SetHost(nullptr) returns, no thread is inside
    // a host that is being destroyed.
    std::lock_guard lock(mutex_);
    // From another thread the notification is moved into a task for the owner thread, where
    // SendNotify runs again and passes this check. Without a host there is nowhere to post, so
    // listeners run on the calling thread.
    if (host_ && owner_ != std::this_thread::get_id()) {
      host_->PostToOwner([this, notification = std::move(notification)]() mutable {
        SendNotify(std::move(notification));
      });
      return;
    }
    // The copy lets a listener add or remove listeners while being notified. One removed during
    // the round is still called from the copy, so it has to live until the round ends.
    listeners = listeners_;
  }
  for (INotifyListener* listener : listeners) listener->Notify(notification);
}

void PaintManager::SetHost(PaintHost* host) {
  std::lock_guard lock(mutex_);
  host_ = host;
}

void PaintManager::SetOwnerThread(std::thread::id id) {
  std::lock_guard lock(mutex_);
  owner_ = id;
}

bool PaintManager::IsOwnerThread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

// Cheap enough to call after every change: nothing is laid out or painted here. Without a host the
// layout mark is still kept for the next Render.
void PaintManager::Invalidate(bool relayout) {
  std::lock_guard lock(mutex_);
  if (relayout) needLayout_ = true;
  if (host_) host_->RequestRepaint();
}

Size PaintManager::GetClientSize() const {
  std::lock_guard lock(mutex_);
  return clientSize_;
}

// Marks the layout stale but requests no repaint; the new size takes effect at the next Render.
void PaintManager::SetClientSize(Size size) {
  std::lock_guard lock(mutex_);
  if (clientSize_ == size) return;
  clientSize_ = size;
  needLayout_ = true;
}

double PaintManager::GetScale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

void PaintManager::SetScale(double scale) {
  // A worker still running chose its files for the old scale and could store them after images_ is
  // cleared.
  WaitForPrefetch();
  std::lock_guard lock(mutex_);
  if (scale_ == scale) return;
  scale_ = scale;
  images_.clear();  // taken at the old density
  Invalidate(true);
}

void PaintManager::SetRightToLeft(bool rightToLeft) {
  std::lock_guard lock(mutex_);
  if (rightToLeft_ == rightToLeft) return;
  rightToLeft_ = rightToLeft;
  Invalidate(true);
}

Size PaintManager::GetDeviceSize() const {
  std::lock_guard lock(mutex_);
  // Rounds to the nearest pixel, halves away from zero: 101 x 51 at scale 1.5 is 151.5 x 76.5 and
  // becomes 152 x 77.
  return {static_cast<int>(std::lround(clientSize_.cx * scale_)),
          static_cast<int>(std::lround(clientSize_.cy * scale_))};
}

// Draws in client units and holds the lock throughout, so the tree's state guarded by it cannot
// change halfway through a paint.
void PaintManager::Render(cairo_t* cr) {
  WaitForPrefetch();
  std::lock_guard lock(mutex_);
  cairo_save(cr);
  // SOURCE replaces the old pixels, alpha included. With OVER, the zero alpha of a transparent
  // window would leave the previous frame showing through.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 1, 1, 1, attributes_.transparent ? 0 : 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (scale_ != 1) cairo_scale(cr, scale_, scale_);
  if (root_) {
    if (needLayout_) {
      root_->Layout({0, 0, clientSize_.cx, clientSize_.cy});
      // Cleared after Layout, so a relayout requested by a control during this pass does not cause
      // another one.
      needLayout_ = false;
    }
    if (attributes_.roundCorner.cx > 0 && attributes_.roundCorner.cy > 0) {
      detail::RoundedRectangle(cr, {0, 0, clientSize_.cx, clientSize_.cy}, attributes_.roundCorner);
      // The clip also holds for the children and the drop-down painted below; cairo_restore
      // removes it.
      cairo_clip(cr);
    }
    root_->Paint(cr, {0, 0, clientSize_.cx, clientSize_.cy});
    // Painted after the tree so the list lies on top of the other controls. A host that shows
    // popups itself takes over this part.
    if (openCombo_ && !(host_ && host_->ShowsPopups())) openCombo_->PaintDropDown(cr);
  }
  cairo_restore(cr);
}

std::shared_ptr<Image> PaintManager::RenderToImage() {
  Size size = GetDeviceSize();
  // A window that has no size yet still gets an image of one pixel.
  auto image = Image::Create(std::max(1, size.cx), std::max(1, size.cy));
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  Render(cr);
  cairo_destroy(cr);
  // Cairo may hold back drawing; the flush makes the pixels complete before anyone reads them
  // directly.
  cairo_surface_flush(image->surface());
  return image;
}

// One disabled ancestor disables everything below it. Null passes as enabled, so callers test the
// pointer themselves.
bool PaintManager::IsEffectivelyEnabled(const Control* control) {
  for (; control; control = control->parent_) {
    if (!control->enabled_) return false;
  }
  return true;
}

bool PaintManager::IsShownInTree(const Control* control) {
  for (; control; control = control->parent_) {
    if (!control->visible_) return false;
    // A container can hide a child without changing the child's own visible_ flag, so each parent
    // on the way up is asked too.
    auto* container = dynamic_cast<const Container*>(control->parent_);
    if (container && !container->ChildShown(control)) return false;
  }
  return true;
}

// Also demands a non-empty rectangle for the control and each ancestor, so the answer depends on
// the last layout.
bool PaintManager::IsEffectivelyVisible(const Control* control) {
  if (!IsShownInTree(control)) return false;
  for (; control; control = control->parent_) {
    if (control->rect_.empty()) return false;
  }
  return true;
}

// Returns whether the event was used. An open drop-down gets the first look at moves, presses,
// releases, the wheel and keys other than Tab. The tree is examined under the lock, which is
// released before a control's HandleInput runs, since that may lead to listeners.
bool PaintManager::DispatchInput(const InputEvent& input) {
  InputEvent event = input;
  Combo* combo = GetOpenCombo();
  switch (event.kind) {
    case InputKind::MouseMove: {
      if (combo && combo->HandleDropDownInput(event)) return true;
      Control* target;
      {
        std::lock_guard lock(mutex_);
        // While a button is held, the pressed control keeps getting the moves, even when the
        // pointer is over another one.
        target = captured_ ? captured_ : root_ ? root_->HitTest(event.point) : nullptr;
        if (target && !IsEffectivelyEnabled(target)) target = nullptr;
        if (hot_ != target) {
          if (hot_) hot_->hot_ = false;
          hot_ = target;
          if (hot_) hot_->hot_ = true;
          Invalidate();
        }
      }
      if (target) target->HandleInput(event);
      return true;
    }
    case InputKind::MouseLeave: {
      // Only the hover state ends here. The capture stays, so a drag can go on outside the window.
      std::lock_guard lock(mutex_);
      if (hot_) hot_->hot_ = false;
      hot_ = nullptr;
      Invalidate();
      return true;
    }
    case InputKind::ButtonDown: {
      if (combo) {
        if (combo->HandleDropDownInput(event)) return true;
        combo->SetDropDownOpen(false);
        // The press on the combo itself has just closed its list; passing it on would hand the
        // same press to the combo again.
        if (FindControlAt(event.point) == combo) return true;
      }
      Control* target;
      {
        std::lock_guard lock(mutex_);
        target = root_ ? root_->HitTest(event.point) : nullptr;
        if (!target || !IsEffectivelyEnabled(target) || event.button != 1) return false;
        // A second press on the same control, close by and soon, is a double click.
        auto now = std::chrono::steady_clock::now();
        // A press at (10, 10) followed 300 ms later by one at (13, 14) on the same control gives 2
        // clicks, as the distances 3 and 4 are within the limit. At (15, 10), or after a full 500
        // ms, it counts as 1.
        event.clicks = target == lastPressTarget_ && now - lastPressTime_ < kDoubleClickTime &&
                               std::abs(event.point.x - lastPressPoint_.x) <= 4 &&
                               std::abs(event.point.y - lastPressPoint_.y) <= 4
                           ? 2
                           : 1;
        // Forgetting the target after a double click makes a quick third press a single click
        // again, not a second double click.
        lastPressTarget_ = event.clicks == 2 ? nullptr : target;
        lastPressTime_ = now;
        lastPressPoint_ = event.point;
        captured_ = target;
        target->pushed_ = true;
        if (hot_ != target) {
          if (hot_) hot_->hot_ = false;
          hot_ = target;
          target->hot_ = true;
        }
        Invalidate();
      }
      // Focus moves before the control handles the press, so its "setfocus" notification is sent
      // first. The false records that the mouse did it, which keeps the focus mark away.
      if (target->IsFocusable()) SetFocus(target, false);
      target->HandleInput(event);
      return true;
    }
    case InputKind::ButtonUp: {
      if (combo && combo->HandleDropDownInput(event)) {
        std::lock_guard lock(mutex_);
        // The list used the release, but the capture still has to end here, or later moves would
        // keep going to the control pressed before.
        if (captured_) captured_->pushed_ = false;
        captured_ = nullptr;
        return true;
      }
      Control* target;
      {
        std::lock_guard lock(mutex_);
        // The release goes to the control that was pressed, wherever the pointer is now. Without a
        // captured control it is reported as unused.
        target = captured_;
        captured_ = nullptr;
        if (!target) return false;
        target->pushed_ = false;
        Control* under = root_ ? root_->HitTest(event.point) : nullptr;
        if (hot_ != under) {
          if (hot_) hot_->hot_ = false;
          hot_ = under;
          if (hot_) hot_->hot_ = true;
        }
        Invalidate();
      }
      target->HandleInput(event);
      return true;
    }
    case InputKind::Wheel: {
      if (combo && combo->HandleDropDownInput(event)) return true;
      std::lock_guard lock(mutex_);
      // Climbs from the control under the pointer to the nearest container that can scroll. That
      // one uses up the event even at the end of its range, so outer containers do not scroll
      // along.
      for (Control* c = root_ ? root_->HitTest(event.point) : nullptr; c; c = c->parent_) {
        auto* container = dynamic_cast<Container*>(c);
        if (container && container->scrollRange_ > 0) {
          // One wheel step is 40 units: at position 100, a wheel value of 2 asks for 180.
          container->SetScrollPos(container->scrollPos_ + event.wheel * 40);
          return true;
        }
      }
      return false;
    }
    case InputKind::KeyDown: {
      // Tab is taken before the focused control sees it. Shift+Tab can arrive as Tab with the
      // shift bit or as a key of its own; both move backwards.
      if (event.key == keys::kTab || event.key == keys::kIsoLeftTab) {
        if (combo) combo->SetDropDownOpen(false);
        MoveFocus(event.key == keys::kTab && !(event.modifiers & keys::kShiftMask));
        return true;
      }
      if (combo && combo->HandleDropDownInput(event)) return true;
      Control* focus;
      {
        std::lock_guard lock(mutex_);
        focus = focus_;
        // Focus stays on a control that was hidden or disabled meanwhile, but keys do not reach
        // it.
        if (!focus || !IsEffectivelyEnabled(focus) || !IsEffectivelyVisible(focus)) return false;
      }
      // Space works like a click on the focused control, except in an Edit, where it belongs to
      // the text.
      if (event.key == keys::kSpace && !dynamic_cast<Edit*>(focus)) {
        focus->Activate();
        return true;
      }
      focus->HandleInput(event);
      // Enter and Escape are given to the control yet reported as unused, so the caller can still
      // act on them for the window.
      return event.key != keys::kReturn && event.key != keys::kKeypadEnter &&
             event.key != keys::kEscape;
    }
    case InputKind::Text: {
      Control* focus;
      {
        std::lock_guard lock(mutex_);
        focus = focus_;
        if (!focus || !IsEffectivelyEnabled(focus) || !IsEffectivelyVisible(focus)) return false;
      }
      focus->HandleInput(event);
      return true;
    }
  }
  return false;
}

Control* PaintManager::GetFocus() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

// Null clears the focus. Setting the same control again sends no notifications but still updates
// keyboardFocus_, so the focus mark can appear or vanish. On a real change "killfocus" goes out
// before "setfocus", both after the lock is released.
void PaintManager::SetFocus(Control* control, bool byKeyboard) {
  Control* old;
  {
    std::lock_guard lock(mutex_);
    old = focus_;
    focus_ = control;
    keyboardFocus_ = byKeyboard;
    Invalidate();
    if (old != control) detail::AccessibleFocusMoved(old, control);
  }
  if (old == control) return;
  auto notify = [this](const char* type, Control* sender) {
    Notification notification;
    notification.type = type;
    notification.sender = sender;
    SendNotify(std::move(notification));
  };
  if (old) notify("killfocus", old);
  if (control) notify("setfocus", control);
}

void PaintManager::MoveFocus(bool forward) {
  Control* next = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!root_) return;
    std::vector<Control*> stops;
    root_->Visit([&](Control* control) {
      if (control->IsFocusable() && IsEffectivelyVisible(control) && IsEffectivelyEnabled(control))
        stops.push_back(control);
      return true;
    });
    if (stops.empty()) return;
    // If the focused control is not among the stops, because there is none or it is hidden, the
    // walk starts at the first or last stop. Otherwise it wraps: with stops A, B, C and focus on
    // C, forward gives A.
    auto at = std::find(stops.begin(), stops.end(), focus_);
    if (at == stops.end()) {
      next = forward ? stops.front() : stops.back();
    } else if (forward) {
      next = at + 1 == stops.end() ? stops.front() : *(at + 1);
    } else {
      next = at == stops.begin() ? stops.back() : *(at - 1);
    }
  }
  SetFocus(next, true);
}

bool PaintManager::IsCaptionAt(Point point) const {
  std::lock_guard lock(mutex_);
  // The caption's left and right margins trade places in a right-to-left window.
  const Rect& caption = attributes_.caption;
  // Caption left and right are distances from the window's edges, not coordinates. With left 10
  // and right 50 in a window 400 wide, x from 10 to 349 is caption; right to left, it is 50 to
  // 389.
  const int start = rightToLeft_ ? caption.right : caption.left;
  const int end = rightToLeft_ ? caption.left : caption.right;
  if (point.x < start || point.x >= clientSize_.cx - end || point.y < caption.top ||
      point.y >= caption.bottom)
    return false;
  Control* hit = root_ ? root_->HitTest(point) : nullptr;
  // An enabled control that reacts at this point keeps its clicks. A disabled one lets the point
  // count as caption.
  return !(hit && IsEffectivelyEnabled(hit) && hit->IsInteractiveAt(point));
}

Combo* PaintManager::GetOpenCombo() const {
  std::lock_guard lock(mutex_);
  return openCombo_;
}

void PaintManager::SetOpenCombo(Combo* combo) {
  std::lock_guard lock(mutex_);
  openCombo_ = combo;
  Invalidate();
}

// The area a drop-down may use: what the host reports when it shows popups itself, else the client
// area, as Render then paints the list inside the window.
Rect PaintManager::GetPopupBounds() const {
  std::lock_guard lock(mutex_);
  if (host_ && host_->ShowsPopups()) return host_->PopupBounds();
  return {0, 0, clientSize_.cx, clientSize_.cy};
}

Control* PaintManager::GetHotControl() const {
  std::lock_guard lock(mutex_);
  return hot_;
}

void PaintManager::RequestPaste(Edit* edit) {
  PaintHost* host;
  {
    std::lock_guard lock(mutex_);
    host = host_;
  }
  if (host) {
    host->RequestPaste(edit);
  } else {
    // Without a host the text comes from the clipboard kept inside this process and is inserted at
    // once.
    edit->InsertText(detail::LocalClipboard());
  }
}

void PaintManager::CopyToClipboard(const std::string& text) {
  PaintHost* host;
  {
    std::lock_guard lock(mutex_);
    host = host_;
  }
  if (host) {
    host->SetClipboardText(text);
  } else {
    detail::SetLocalClipboard(text);
  }
}

// Only focus that came by keyboard is marked, so a mouse press shows no mark. An Edit never gets
// one.
bool PaintManager::ShowsFocusMark(const Control* control) const {
  std::lock_guard lock(mutex_);
  return keyboardFocus_ && focus_ == control && !dynamic_cast<const Edit*>(control);
}

}  // namespace uikit
