/*
 * Implements the base of the controls: attributes read from text, locked getters and setters,
 * layout, hit testing and painting. A control works with or without a manager; the manager
 * supplies the mutex, fonts, pictures, focus and repaints, and without it those requests do
 * nothing or fall back to defaults. Setters change a field under Lock, then ask for a repaint or
 * layout and report to accessibility where it matters. Paint runs the painting steps from back to
 * front, and derived controls such as Combo supply their own versions of single steps. Pictures go
 * through DrawImage, which cuts them into nine slices.
 */
#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>

#include "accessibility.h"
#include "attributes.h"
#include "drawing.h"
#include "uikit/paint_manager.h"

namespace uikit {

using detail::ParseBool;
using detail::ParseInt;
using detail::RoundedRectangle;
using detail::SetColor;
using detail::SetSourceColor;

namespace {

// An unknown word gives nullopt, so SetAttribute can keep the alignment it had; ParseVAlign works
// the same way.
std::optional<HAlign> ParseHAlign(std::string_view value) {
  if (value == "left") return HAlign::Left;
  if (value == "center") return HAlign::Center;
  if (value == "right") return HAlign::Right;
  return std::nullopt;
}

std::optional<VAlign> ParseVAlign(std::string_view value) {
  if (value == "top") return VAlign::Top;
  if (value == "center" || value == "vcenter") return VAlign::Center;
  if (value == "bottom") return VAlign::Bottom;
  return std::nullopt;
}

// Scales the source rectangle of the picture onto the destination rectangle. The part is cut
// out as a sub-surface so sampling at its edges does not bleed in the neighbouring slices.
void DrawImagePart(cairo_t* cr, cairo_surface_t* surface, double sx, double sy, double sw,
                   double sh, double dx, double dy, double dw, double dh, double alpha) {
  // Empty slices are normal, for instance when a picture has no corners. Leaving here also keeps
  // the scale below from dividing by zero.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  // The order matters: moving first and scaling second puts the origin of the part at (dx, dy) and
  // makes its sw by sh pixels fill dw by dh.
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, part, 0, 0);
  // Repeats the border pixels of the part beyond its edge; otherwise a stretched slice would blend
  // with transparency there and leave visible seams.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

}  // namespace

// Returns false for a name that is not a state picture, so the owning control can go on to try its
// own attributes.
bool StateImages::SetAttribute(std::string_view name, std::string_view value) {
  std::string* target = name == "normalimage"     ? &normal
                        : name == "hotimage"      ? &hot
                        : name == "pushedimage"   ? &pushed
                        : name == "disabledimage" ? &disabled
                        : name == "focusedimage"  ? &focused
                                                  : nullptr;
  if (target) *target = value;
  return target != nullptr;
}

// Picks by priority: disabled, pushed, hot, focused, normal. A state without a picture passes to
// the next one, so a pushed and hot control with no pushed picture shows the hot one. A disabled
// control goes straight to normal instead. The reference points into this object and changes with
// its attributes.
const std::string& StateImages::For(bool enabled, bool isPushed, bool isHot, bool isFocused) const {
  if (!enabled) return disabled.empty() ? normal : disabled;
  if (isPushed && !pushed.empty()) return pushed;
  if (isHot && !hot.empty()) return hot;
  if (isFocused && !focused.empty()) return focused;
  return normal;
}

// ---------------------------------------------------------------------------------------------
// Control

Control::Control()
    : accessibleId_([] {
        // One counter serves all controls of the process. It is atomic, so controls made on
        // different threads still get different ids, and it starts at 1, so no control gets 0 from
        // it.
        static std::atomic<std::uint64_t> next{1};
        return next++;
      }()) {}

Control::~Control() = default;

// Controls with a manager share its mutex; those without one share a single static mutex. Both are
// recursive, because locked methods call others that lock again, as Combo::SetAttribute does with
// Control::SetAttribute.
std::unique_lock<std::recursive_mutex> Control::Lock() const {
  static std::recursive_mutex detached;
  return std::unique_lock(manager_ ? manager_->Mutex() : detached);
}

void Control::Invalidate(bool relayout) const {
  if (manager_) manager_->Invalidate(relayout);
}

// Does nothing without a manager. The type is copied into the notification, so the view passed in
// need not outlive the call.
void Control::Notify(std::string_view type, std::uintptr_t wParam, std::intptr_t lParam,
                     Point point) {
  if (!manager_) return;
  Notification notification;
  notification.type = std::string(type);
  notification.sender = this;
  notification.wParam = wParam;
  notification.lParam = lParam;
  notification.point = point;
  manager_->SendNotify(std::move(notification));
}

// Returns false for an unknown name and true for a known one, even if its value does not parse;
// the field then gets a default or keeps its value. Unlike the setters it requests no repaint and
// reports nothing to accessibility.
bool Control::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "name") {
    name_ = value;
  } else if (name == "text") {
    text_ = value;
  } else if (name == "tooltip") {
    tooltip_ = value;
  } else if (name == "visible") {
    visible_ = ParseBool(value);
  } else if (name == "enabled") {
    enabled_ = ParseBool(value);
  } else if (name == "float") {
    float_ = ParseBool(value);
  } else if (name == "pos") {
    auto pos = ParseEdges(value).value_or(Edges{});
    floatPos_ = {pos.left, pos.top, pos.right, pos.bottom};
    // A position also sets the size, for each axis where the far edge lies beyond the near one.
    // "10,10,110,0" gives a width of 100 and leaves the height alone, since 0 is not greater than
    // 10.
    if (pos.right > pos.left) fixedWidth_ = pos.right - pos.left;
    if (pos.bottom > pos.top) fixedHeight_ = pos.bottom - pos.top;
  } else if (name == "width") {
    // A negative or unreadable size becomes 0; the limits below are treated alike.
    fixedWidth_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "height") {
    fixedHeight_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "minwidth") {
    minWidth_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "minheight") {
    minHeight_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "maxwidth") {
    maxWidth_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "maxheight") {
    maxHeight_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "padding") {
    padding_ = ParseEdges(value).value_or(Edges{});
  } else if (name == "bkcolor") {
    SetColor(bkColor_, value);
  } else if (name == "bkimage") {
    bkImage_ = value;
  } else if (name == "bordercolor") {
    SetColor(borderColor_, value);
  } else if (name == "bordersize") {
    borderSize_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "borderround") {
    borderRound_ = detail::ParseSize(value).value_or(Size{});
  } else if (name == "textcolor") {
    SetColor(textColor_, value);
  } else if (name == "disabledtextcolor") {
    SetColor(disabledTextColor_, value);
  } else if (name == "font") {
    font_ = ParseInt(value).value_or(-1);
  } else if (name == "align") {
    align_ = ParseHAlign(value).value_or(align_);
  } else if (name == "valign") {
    valign_ = ParseVAlign(value).value_or(valign_);
  } else if (name == "textpadding") {
    textPadding_ = ParseEdges(value).value_or(Edges{});
  } else if (name == "multiline" || name == "wordbreak") {
    multiline_ = ParseBool(value);
  } else if (name == "endellipsis") {
    endEllipsis_ = ParseBool(value);
  } else if (name == "showhtml") {
    showHtml_ = ParseBool(value);
  } else {
    return false;
  }
  return true;
}

std::string Control::GetName() const {
  auto lock = Lock();
  return name_;
}

std::string Control::GetText() const {
  auto lock = Lock();
  return text_;
}

void Control::SetText(std::string_view text) {
  auto lock = Lock();
  // Setting the same text again returns early, which saves a repaint and a needless accessibility
  // event.
  if (text_ == text) return;
  text_ = text;
  Invalidate();
  detail::AccessibleNameChanged(*this);
}

std::string Control::GetToolTip() const {
  auto lock = Lock();
  return tooltip_;
}

void Control::SetToolTip(std::string_view text) {
  auto lock = Lock();
  if (tooltip_ == text) return;
  tooltip_ = text;
  // The tooltip is not part of what Paint draws, so a change needs no repaint, but it is reported
  // as a change of the accessible name.
  detail::AccessibleNameChanged(*this);
}

bool Control::IsVisible() const {
  auto lock = Lock();
  return visible_;
}

void Control::SetVisible(bool visible) {
  auto lock = Lock();
  if (visible_ == visible) return;
  visible_ = visible;
  // Asks for a new layout and not just a repaint, as showing or hiding a control can move its
  // neighbours.
  Invalidate(true);
  detail::AccessibleStateChanged(*this, detail::AccessibleState::Visible, visible);
  // The parent is told as well, since its set of accessible children changes along with the
  // control's own state.
  if (parent_) detail::AccessibleChildrenChanged(*parent_, *this, visible);
}

bool Control::IsEnabled() const {
  auto lock = Lock();
  return enabled_;
}

void Control::SetEnabled(bool enabled) {
  auto lock = Lock();
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
  detail::AccessibleStateChanged(*this, detail::AccessibleState::Enabled, enabled);
}

std::string Control::GetBkImage() const {
  auto lock = Lock();
  return bkImage_;
}

void Control::SetBkImage(std::string_view image) {
  auto lock = Lock();
  if (bkImage_ == image) return;
  bkImage_ = image;
  Invalidate();
}

Color Control::GetBkColor() const {
  auto lock = Lock();
  return bkColor_;
}

void Control::SetBkColor(Color color) {
  auto lock = Lock();
  bkColor_ = color;
  Invalidate();
}

Color Control::GetTextColor() const {
  auto lock = Lock();
  return textColor_;
}

void Control::SetTextColor(Color color) {
  auto lock = Lock();
  textColor_ = color;
  Invalidate();
}

int Control::GetFixedWidth() const {
  auto lock = Lock();
  return fixedWidth_;
}

void Control::SetFixedWidth(int width) {
  auto lock = Lock();
  fixedWidth_ = std::max(0, width);
  Invalidate(true);
}

int Control::GetFixedHeight() const {
  auto lock = Lock();
  return fixedHeight_;
}

void Control::SetFixedHeight(int height) {
  auto lock = Lock();
  fixedHeight_ = std::max(0, height);
  Invalidate(true);
}

bool Control::IsFloat() const {
  auto lock = Lock();
  return float_;
}

Rect Control::GetPos() const {
  auto lock = Lock();
  return rect_;
}

bool Control::ShowsMarkup() const {
  auto lock = Lock();
  return showHtml_;
}

bool Control::IsMultiline() const {
  auto lock = Lock();
  return multiline_;
}

void Control::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

bool Control::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

bool Control::Visit(const std::function<bool(Control*)>& fn) { return fn(this); }

void Control::Layout(const Rect& rect) { rect_ = rect; }

// Paints nothing for a hidden or empty control or one outside the clip. The order is the stacking
// order: the state picture covers the background, text lies on both, and the border and focus mark
// come last so that nothing hides them.
void Control::Paint(cairo_t* cr, const Rect& clip) {
  if (!visible_ || rect_.empty() || rect_.intersect(clip).empty()) return;
  PaintBackground(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  PaintFocusMark(cr);
}

// The base control has no children to search, so a visible control under the point answers for
// itself.
Control* Control::HitTest(Point point) {
  if (!visible_ || !rect_.contains(point.x, point.y)) return nullptr;
  return this;
}

void Control::HandleInput(const InputEvent&) {}

bool Control::IsInteractiveAt(Point) const { return false; }

bool Control::RightToLeft() const { return manager_ && manager_->IsRightToLeft(); }

// Treats left as the start and right as the end of a line. Right to left, the padding {8, 0, 24,
// 0} becomes {24, 0, 8, 0}.
Edges Control::StartToEnd(const Edges& edges) const {
  if (!RightToLeft()) return edges;
  return {edges.right, edges.top, edges.left, edges.bottom};
}

// Reflects the rectangle within the area and keeps its width. In an area from 0 to 200, a
// rectangle from 10 to 60 moves to 140 to 190.
Rect Control::MirroredIn(const Rect& rect, const Rect& area) const {
  if (!RightToLeft()) return rect;
  return {area.left + area.right - rect.right, rect.top, area.left + area.right - rect.left,
          rect.bottom};
}

TextStyle Control::MakeTextStyle() const {
  TextStyle style;
  WindowAttributes window = manager_ ? manager_->GetWindowAttributes() : WindowAttributes{};
  if (manager_) style.font = manager_->GetFont(font_);
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  if (enabled) {
    // A colour of 0 means that none was set, so the window's colour is used; the disabled colour
    // follows the same rule.
    style.color = textColor_ ? textColor_ : window.defaultTextColor;
  } else {
    style.color = disabledTextColor_ ? disabledTextColor_ : window.disabledTextColor;
  }
  style.linkColor = window.linkColor;
  style.align = align_;
  if (RightToLeft()) {
    style.rightToLeft = true;
    // Left and right stand for start and end, so they swap when the layout runs right to left;
    // centred text stays centred.
    if (align_ != HAlign::Center)
      style.align = align_ == HAlign::Left ? HAlign::Right : HAlign::Left;
  }
  style.valign = valign_;
  style.wrap = multiline_;
  style.ellipsis = endEllipsis_;
  style.markup = showHtml_;
  return style;
}

Rect Control::TextRect() const {
  const Edges padding = StartToEnd(textPadding_);
  return {rect_.left + padding.left, rect_.top + padding.top, rect_.right - padding.right,
          rect_.bottom - padding.bottom};
}

void Control::PaintBackground(cairo_t* cr) {
  // The top byte is alpha; a colour with zero alpha would paint nothing and is skipped.
  if (bkColor_ >> 24) {
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, bkColor_);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (!bkImage_.empty()) DrawImage(cr, bkImage_, rect_);
}

// The base control has no state picture. The empty string is static because the caller gets a
// reference, which would dangle if it pointed to a local.
const std::string& Control::StatusImage() const {
  static const std::string none;
  return none;
}

// Lists the picture descriptions in use for the current state, background first and without the
// empty ones. It asks StatusImage, so the result can change with hover, push or enabling.
std::vector<std::string> Control::ShownImages() const {
  std::vector<std::string> images;
  for (const std::string* image : {&bkImage_, &StatusImage()}) {
    if (!image->empty()) images.push_back(*image);
  }
  return images;
}

void Control::PaintStatusImage(cairo_t*) {}

void Control::PaintText(cairo_t* cr) {
  if (text_.empty()) return;
  TextStyle style = MakeTextStyle();
  if (manager_ && style.markup) {
    auto fonts = manager_->GetFonts();
    // The style holds just a pointer to this local copy of the fonts, so the text has to be drawn
    // before the block ends.
    style.fonts = &fonts;
    DrawText(cr, TextRect(), text_, style);
    return;
  }
  DrawText(cr, TextRect(), text_, style);
}

void Control::PaintBorder(cairo_t* cr) {
  if (borderSize_ <= 0 || !(borderColor_ >> 24)) return;
  cairo_save(cr);
  // A stroke is centred on its path, so the path is moved in by half the line width to keep the
  // border inside the control. For size 3 and a control from 0 to 100 the path runs from 1.5 to
  // 98.5. The rounded form needs whole numbers, so it moves in 1 at the left and top and 2 at the
  // right and bottom.
  double half = borderSize_ / 2.0;
  if (borderRound_.cx > 0) {
    RoundedRectangle(cr,
                     {rect_.left + borderSize_ / 2, rect_.top + borderSize_ / 2,
                      rect_.right - (borderSize_ + 1) / 2, rect_.bottom - (borderSize_ + 1) / 2},
                     borderRound_);
  } else {
    cairo_rectangle(cr, rect_.left + half, rect_.top + half, rect_.width() - borderSize_,
                    rect_.height() - borderSize_);
  }
  cairo_set_line_width(cr, borderSize_);
  SetSourceColor(cr, borderColor_);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Control::PaintFocusMark(cairo_t* cr) {
  if (!manager_ || !manager_->ShowsFocusMark(this)) return;
  // A ring in the skin's focus colour around the control, just outside small ones (a check box)
  // and along the edge of larger ones, lined with white so it shows on dark pictures too.
  cairo_save(cr);
  // A check box of 16 by 16 gets a ring of 22 by 22. For larger controls -1 moves the ring 1 unit
  // in, so its line of width 2 covers exactly the outermost 2 units.
  const int outside = std::min(rect_.width(), rect_.height()) < 24 ? 3 : -1;
  const Rect ring{rect_.left - outside, rect_.top - outside, rect_.right + outside,
                  rect_.bottom + outside};
  RoundedRectangle(cr, ring, {8, 8});
  cairo_set_line_width(cr, 2);
  SetSourceColor(cr, manager_->GetWindowAttributes().focusColor);
  cairo_stroke(cr);
  RoundedRectangle(cr, {ring.left + 2, ring.top + 2, ring.right - 2, ring.bottom - 2}, {6, 6});
  cairo_set_line_width(cr, 1);
  SetSourceColor(cr, 0xFFFFFFFF);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Returns false when no picture is available, which lets a caller such as Combo::PaintStatusImage
// draw a substitute, and true once the picture has been found.
bool Control::DrawImage(cairo_t* cr, std::string_view description, const Rect& rect) const {
  if (!manager_ || description.empty()) return false;
  detail::ImageSpec spec = detail::ParseImageSpec(description);
  auto image = manager_->GetImage(spec.file);
  if (!image) return false;
  // Source, corners and the picture's size are in layout units; a picture of a higher density
  // has image->scale() pixels for each.
  const double density = image->scale();
  // A picture 96 pixels wide with a scale of 2 counts as 48 units. A source given in the
  // description is cut to this size, so it can't reach outside the picture.
  Rect source{0, 0, static_cast<int>(image->width() / density),
              static_cast<int>(image->height() / density)};
  if (spec.source) {
    source = Rect{spec.source->left, spec.source->top, spec.source->right, spec.source->bottom}
                 .intersect(source);
  }
  Rect dest = rect;
  // The destination in the description is relative to the control's upper left corner, and can
  // leave the control's rectangle.
  if (spec.dest) {
    dest = Rect{rect.left + spec.dest->left, rect.top + spec.dest->top,
                rect.left + spec.dest->right, rect.top + spec.dest->bottom};
  }
  // There is nothing to draw, but the picture exists, so the result is still true and no
  // substitute appears.
  if (source.empty() || dest.empty()) return true;
  double alpha = spec.fade / 255.0;
  cairo_save(cr);
  if (spec.mirror && RightToLeft()) {
    // Maps x to left + right - x, which flips the picture in place: for a destination from 10 to
    // 60, 10 lands on 60 and 60 on 10.
    cairo_translate(cr, dest.left + dest.right, 0);
    cairo_scale(cr, -1, 1);
  }
  Edges c = spec.corner;
  // Corners keep their size (shrunk when the destination is smaller), edges stretch along one
  // axis, the middle stretches along both.
  int cl = std::min(c.left, source.width()), cr_ = std::min(c.right, source.width() - cl);
  int ct = std::min(c.top, source.height()), cb = std::min(c.bottom, source.height() - ct);
  // The first corner gets at most half the destination and the second what remains. With corners
  // of 8 and a width of 10 both become 5, and the middle column is 0 wide, so DrawImagePart skips
  // it.
  int dl = std::min(cl, dest.width() / 2), dr = std::min(cr_, dest.width() - dl);
  int dt = std::min(ct, dest.height() / 2), db = std::min(cb, dest.height() - dt);
  // Four boundaries on each axis enclose three slices; slice i runs from entry i to entry i + 1,
  // in the source and in the destination alike.
  double sxs[4] = {double(source.left), double(source.left + cl), double(source.right - cr_),
                   double(source.right)};
  double sys[4] = {double(source.top), double(source.top + ct), double(source.bottom - cb),
                   double(source.bottom)};
  double dxs[4] = {double(dest.left), double(dest.left + dl), double(dest.right - dr),
                   double(dest.right)};
  double dys[4] = {double(dest.top), double(dest.top + dt), double(dest.bottom - db),
                   double(dest.bottom)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Just the source side is multiplied by the density, because the surface is addressed in
      // pixels while the destination stays in layout units.
      DrawImagePart(cr, image->surface(), sxs[col] * density, sys[row] * density,
                    (sxs[col + 1] - sxs[col]) * density, (sys[row + 1] - sys[row]) * density,
                    dxs[col], dys[row], dxs[col + 1] - dxs[col], dys[row + 1] - dys[row], alpha);
    }
  }
  cairo_restore(cr);
  return true;
}

}  // namespace uikit
