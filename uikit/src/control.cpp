#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "attributes.h"
#include "uikit/paint_manager.h"

namespace uikit {

using detail::ParseBool;
using detail::ParseInt;

namespace {

void SetSourceColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, (color >> 24) / 255.0);
}

void RoundedRectangle(cairo_t* cr, const Rect& rect, Size round) {
  double rx = std::min(round.cx / 2.0, rect.width() / 2.0);
  double ry = std::min(round.cy / 2.0, rect.height() / 2.0);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    return;
  }
  double r = std::min(rx, ry);
  double l = rect.left, t = rect.top, ri = rect.right, b = rect.bottom;
  cairo_new_sub_path(cr);
  cairo_arc(cr, ri - r, t + r, r, -M_PI / 2, 0);
  cairo_arc(cr, ri - r, b - r, r, 0, M_PI / 2);
  cairo_arc(cr, l + r, b - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, l + r, t + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Scales the source rectangle of the picture onto the destination rectangle. The part is cut
// out as a sub-surface so sampling at its edges does not bleed in the neighbouring slices.
void DrawImagePart(cairo_t* cr, cairo_surface_t* surface, double sx, double sy, double sw,
                   double sh, double dx, double dy, double dw, double dh, double alpha) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_surface_t* part = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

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

void SetColor(Color& target, std::string_view value) {
  if (auto color = ParseColor(value)) target = *color;
}

std::size_t PreviousCharacter(const std::string& text, std::size_t offset) {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

std::size_t NextCharacter(const std::string& text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  ++offset;
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
    ++offset;
  return offset;
}

std::size_t CharacterCount(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Control

Control::~Control() = default;

std::unique_lock<std::recursive_mutex> Control::Lock() const {
  static std::recursive_mutex detached;
  return std::unique_lock(manager_ ? manager_->Mutex() : detached);
}

void Control::Invalidate(bool relayout) const {
  if (manager_) manager_->Invalidate(relayout);
}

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
    if (pos.right > pos.left) fixedWidth_ = pos.right - pos.left;
    if (pos.bottom > pos.top) fixedHeight_ = pos.bottom - pos.top;
  } else if (name == "width") {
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
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

std::string Control::GetToolTip() const {
  auto lock = Lock();
  return tooltip_;
}

void Control::SetToolTip(std::string_view text) {
  auto lock = Lock();
  tooltip_ = text;
}

bool Control::IsVisible() const {
  auto lock = Lock();
  return visible_;
}

void Control::SetVisible(bool visible) {
  auto lock = Lock();
  if (visible_ == visible) return;
  visible_ = visible;
  Invalidate(true);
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

void Control::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

bool Control::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

bool Control::Visit(const std::function<bool(Control*)>& fn) { return fn(this); }

void Control::Layout(const Rect& rect) { rect_ = rect; }

void Control::Paint(cairo_t* cr, const Rect& clip) {
  if (!visible_ || rect_.empty() || rect_.intersect(clip).empty()) return;
  PaintBackground(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
  PaintFocusMark(cr);
}

Control* Control::HitTest(Point point) {
  if (!visible_ || !rect_.contains(point.x, point.y)) return nullptr;
  return this;
}

void Control::HandleInput(const InputEvent&) {}

bool Control::IsInteractiveAt(Point) const { return false; }

TextStyle Control::MakeTextStyle() const {
  TextStyle style;
  WindowAttributes window = manager_ ? manager_->GetWindowAttributes() : WindowAttributes{};
  if (manager_) style.font = manager_->GetFont(font_);
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  if (enabled) {
    style.color = textColor_ ? textColor_ : window.defaultTextColor;
  } else {
    style.color = disabledTextColor_ ? disabledTextColor_ : window.disabledTextColor;
  }
  style.linkColor = window.linkColor;
  style.align = align_;
  style.valign = valign_;
  style.wrap = multiline_;
  style.ellipsis = endEllipsis_;
  style.markup = showHtml_;
  return style;
}

Rect Control::TextRect() const {
  return {rect_.left + textPadding_.left, rect_.top + textPadding_.top,
          rect_.right - textPadding_.right, rect_.bottom - textPadding_.bottom};
}

void Control::PaintBackground(cairo_t* cr) {
  if (bkColor_ >> 24) {
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, bkColor_);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (!bkImage_.empty()) DrawImage(cr, bkImage_, rect_);
}

void Control::PaintStatusImage(cairo_t*) {}

void Control::PaintText(cairo_t* cr) {
  if (text_.empty()) return;
  TextStyle style = MakeTextStyle();
  if (manager_ && style.markup) {
    auto fonts = manager_->GetFonts();
    style.fonts = &fonts;
    DrawText(cr, TextRect(), text_, style);
    return;
  }
  DrawText(cr, TextRect(), text_, style);
}

void Control::PaintBorder(cairo_t* cr) {
  if (borderSize_ <= 0 || !(borderColor_ >> 24)) return;
  cairo_save(cr);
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
  cairo_save(cr);
  double dashes[] = {2.0, 2.0};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_line_width(cr, 1);
  SetSourceColor(cr, manager_->GetWindowAttributes().focusColor);
  cairo_rectangle(cr, rect_.left + 1.5, rect_.top + 1.5, rect_.width() - 3, rect_.height() - 3);
  cairo_stroke(cr);
  cairo_restore(cr);
}

bool Control::DrawImage(cairo_t* cr, std::string_view description, const Rect& rect) const {
  if (!manager_ || description.empty()) return false;
  detail::ImageSpec spec = detail::ParseImageSpec(description);
  auto image = manager_->GetImage(spec.file);
  if (!image) return false;
  Rect source{0, 0, image->width(), image->height()};
  if (spec.source) {
    source = Rect{spec.source->left, spec.source->top, spec.source->right, spec.source->bottom}
                 .intersect(source);
  }
  Rect dest = rect;
  if (spec.dest) {
    dest = Rect{rect.left + spec.dest->left, rect.top + spec.dest->top,
                rect.left + spec.dest->right, rect.top + spec.dest->bottom};
  }
  if (source.empty() || dest.empty()) return true;
  double alpha = spec.fade / 255.0;
  Edges c = spec.corner;
  // Corners keep their size (shrunk when the destination is smaller), edges stretch along one
  // axis, the middle stretches along both.
  int cl = std::min(c.left, source.width()), cr_ = std::min(c.right, source.width() - cl);
  int ct = std::min(c.top, source.height()), cb = std::min(c.bottom, source.height() - ct);
  int dl = std::min(cl, dest.width() / 2), dr = std::min(cr_, dest.width() - dl);
  int dt = std::min(ct, dest.height() / 2), db = std::min(cb, dest.height() - dt);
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
      DrawImagePart(cr, image->surface(), sxs[col], sys[row], sxs[col + 1] - sxs[col],
                    sys[row + 1] - sys[row], dxs[col], dys[row], dxs[col + 1] - dxs[col],
                    dys[row + 1] - dys[row], alpha);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Container

bool Container::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "inset") {
    inset_ = ParseEdges(value).value_or(Edges{});
  } else if (name == "childpadding") {
    childPadding_ = std::max(0, ParseInt(value).value_or(0));
  } else if (name == "vscrollbar") {
    vscroll_ = ParseBool(value);
  } else if (name == "vscrollbarstyle") {
    scrollbarStyle_ = value;
  } else {
    return Control::SetAttribute(name, value);
  }
  return true;
}

int Container::GetCount() const {
  auto lock = Lock();
  return static_cast<int>(children_.size());
}

Control* Container::GetItemAt(int index) const {
  auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[index].get();
}

int Container::GetItemIndex(const Control* child) const {
  auto lock = Lock();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == child) return static_cast<int>(i);
  }
  return -1;
}

void Container::Add(std::unique_ptr<Control> child) {
  auto lock = Lock();
  child->parent_ = this;
  child->Visit([this](Control* c) {
    c->manager_ = manager_;
    return true;
  });
  children_.push_back(std::move(child));
  Invalidate(true);
}

int Container::GetScrollPos() const {
  auto lock = Lock();
  return scrollPos_;
}

void Container::SetScrollPos(int pos) {
  auto lock = Lock();
  pos = std::clamp(pos, 0, scrollRange_);
  if (pos == scrollPos_) return;
  scrollPos_ = pos;
  Invalidate(true);
}

int Container::GetScrollRange() const {
  auto lock = Lock();
  return scrollRange_;
}

bool Container::Visit(const std::function<bool(Control*)>& fn) {
  if (!fn(this)) return false;
  for (auto& child : children_) {
    if (!child->Visit(fn)) return false;
  }
  return true;
}

Rect Container::InnerRect() const {
  return {rect_.left + inset_.left, rect_.top + inset_.top, rect_.right - inset_.right,
          rect_.bottom - inset_.bottom};
}

int Container::LayoutChildren(const Rect& inner) {
  for (auto& child : children_) {
    if (child->float_ || !ChildShown(child.get())) continue;
    Edges pad = child->padding_;
    Rect area{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
              inner.bottom - pad.bottom};
    if (child->fixedWidth_ > 0) area.right = area.left + child->fixedWidth_;
    if (child->fixedHeight_ > 0) area.bottom = area.top + child->fixedHeight_;
    child->Layout(area);
  }
  return inner.height();
}

void Container::LayoutFloatChild(Control* child) {
  Rect pos = child->floatPos_;
  int width = pos.width() > 0 ? pos.width() : child->fixedWidth_;
  int height = pos.height() > 0 ? pos.height() : child->fixedHeight_;
  int x = rect_.left + pos.left;
  int y = rect_.top + pos.top;
  child->Layout({x, y, x + width, y + height});
}

void Container::Layout(const Rect& rect) {
  rect_ = rect;
  Rect inner = InnerRect();
  if (vscroll_) {
    int content = LayoutChildren(inner);
    if (content > inner.height()) {
      auto style = ScrollbarRect();
      inner.right -= style.width();
      content = LayoutChildren(inner);
      scrollRange_ = std::max(0, content - inner.height());
    } else {
      scrollRange_ = 0;
    }
    scrollPos_ = std::clamp(scrollPos_, 0, scrollRange_);
    if (scrollPos_ > 0) LayoutChildren(inner.offset(0, -scrollPos_));
  } else {
    LayoutChildren(inner);
  }
  for (auto& child : children_) {
    if (child->float_ && ChildShown(child.get())) LayoutFloatChild(child.get());
  }
}

namespace {

struct ScrollbarStyle {
  int width = 8;
  Color trackColor = 0;
  std::string trackImage;
  Color thumbColor = 0x66000000;
  std::string thumbImage;
  std::string thumbHotImage;
  std::string thumbPushedImage;
};

ScrollbarStyle ReadScrollbarStyle(PaintManager* manager, const std::string& own) {
  ScrollbarStyle style;
  std::string attributes = manager ? manager->GetDefaultAttributes("VScrollBar") : std::string();
  attributes += " " + own;
  for (auto& [name, value] : detail::ParseAttributeList(attributes)) {
    if (name == "width") style.width = std::max(1, ParseInt(value).value_or(style.width));
    if (name == "bkcolor") SetColor(style.trackColor, value);
    if (name == "bkimage") style.trackImage = value;
    if (name == "thumbcolor") SetColor(style.thumbColor, value);
    if (name == "thumbnormalimage") style.thumbImage = value;
    if (name == "thumbhotimage") style.thumbHotImage = value;
    if (name == "thumbpushedimage") style.thumbPushedImage = value;
  }
  return style;
}

}  // namespace

Rect Container::ScrollbarRect() const {
  int width = ReadScrollbarStyle(manager_, scrollbarStyle_).width;
  Rect inner = InnerRect();
  return {inner.right - width, inner.top, inner.right, inner.bottom};
}

Rect Container::ThumbRect() const {
  Rect track = ScrollbarRect();
  int visible = track.height();
  int content = visible + scrollRange_;
  if (scrollRange_ <= 0 || content <= 0) return {};
  int thumb = std::max(20, visible * visible / content);
  thumb = std::min(thumb, visible);
  int top = track.top + (visible - thumb) * scrollPos_ / scrollRange_;
  return {track.left, top, track.right, top + thumb};
}

void Container::Paint(cairo_t* cr, const Rect& clip) {
  if (!visible_ || rect_.empty()) return;
  Rect area = rect_.intersect(clip);
  if (area.empty()) return;
  PaintBackground(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  cairo_save(cr);
  Rect childClip = area;
  if (vscroll_ && scrollRange_ > 0) childClip = InnerRect().intersect(area);
  cairo_rectangle(cr, childClip.left, childClip.top, childClip.width(), childClip.height());
  cairo_clip(cr);
  for (auto& child : children_) {
    if (ChildShown(child.get())) child->Paint(cr, childClip);
  }
  cairo_restore(cr);
  if (vscroll_ && scrollRange_ > 0) {
    ScrollbarStyle style = ReadScrollbarStyle(manager_, scrollbarStyle_);
    Rect track = ScrollbarRect();
    if (style.trackColor >> 24) {
      SetSourceColor(cr, style.trackColor);
      cairo_rectangle(cr, track.left, track.top, track.width(), track.height());
      cairo_fill(cr);
    }
    if (!style.trackImage.empty()) DrawImage(cr, style.trackImage, track);
    Rect thumb = ThumbRect();
    const std::string& image = draggingThumb_ && !style.thumbPushedImage.empty()
                                   ? style.thumbPushedImage
                               : hot_ && !style.thumbHotImage.empty() ? style.thumbHotImage
                                                                      : style.thumbImage;
    if (image.empty() || !DrawImage(cr, image, thumb)) {
      cairo_save(cr);
      RoundedRectangle(cr, {thumb.left + 1, thumb.top, thumb.right - 1, thumb.bottom},
                       {thumb.width(), thumb.width()});
      SetSourceColor(cr, style.thumbColor);
      cairo_fill(cr);
      cairo_restore(cr);
    }
  }
  PaintBorder(cr);
}

Control* Container::HitTest(Point point) {
  if (!visible_ || !rect_.contains(point.x, point.y)) return nullptr;
  if (vscroll_ && scrollRange_ > 0 && ScrollbarRect().contains(point.x, point.y)) return this;
  Rect inner = InnerRect();
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* child = it->get();
    if (!ChildShown(child)) continue;
    if (!child->float_ && vscroll_ && !inner.contains(point.x, point.y)) continue;
    if (Control* hit = child->HitTest(point)) return hit;
  }
  return this;
}

void Container::HandleInput(const InputEvent& event) {
  auto lock = Lock();
  switch (event.kind) {
    case InputKind::ButtonDown: {
      if (scrollRange_ <= 0 || !ScrollbarRect().contains(event.point.x, event.point.y)) break;
      Rect thumb = ThumbRect();
      if (thumb.contains(event.point.x, event.point.y)) {
        draggingThumb_ = true;
        dragOffset_ = event.point.y - thumb.top;
      } else {
        int page = InnerRect().height();
        SetScrollPos(scrollPos_ + (event.point.y < thumb.top ? -page : page));
      }
      Invalidate();
      break;
    }
    case InputKind::MouseMove:
      if (draggingThumb_) {
        Rect track = ScrollbarRect();
        Rect thumb = ThumbRect();
        int travel = track.height() - thumb.height();
        if (travel > 0) {
          SetScrollPos((event.point.y - dragOffset_ - track.top) * scrollRange_ / travel);
        }
      }
      break;
    case InputKind::ButtonUp:
      if (draggingThumb_) {
        draggingThumb_ = false;
        Invalidate();
      }
      break;
    default:
      break;
  }
}

bool Container::IsInteractiveAt(Point point) const {
  return vscroll_ && scrollRange_ > 0 && ScrollbarRect().contains(point.x, point.y);
}

// ---------------------------------------------------------------------------------------------
// Vertical and horizontal layouts

namespace {

int Clamp(int value, int minimum, int maximum) {
  if (maximum > 0) value = std::min(value, maximum);
  return std::max(value, minimum);
}

}  // namespace

int VerticalLayout::LayoutChildren(const Rect& inner) {
  std::vector<Control*> flow;
  for (auto& child : children_) {
    if (!child->float_ && child->visible_) flow.push_back(child.get());
  }
  int fixedTotal = 0;
  int stretchCount = 0;
  for (Control* child : flow) {
    fixedTotal += child->padding_.top + child->padding_.bottom;
    if (child->fixedHeight_ > 0) {
      fixedTotal += Clamp(child->fixedHeight_, child->minHeight_, child->maxHeight_);
    } else {
      ++stretchCount;
    }
  }
  if (!flow.empty()) fixedTotal += childPadding_ * static_cast<int>(flow.size() - 1);
  int share = stretchCount ? std::max(0, (inner.height() - fixedTotal) / stretchCount) : 0;
  int y = inner.top;
  for (Control* child : flow) {
    Edges pad = child->padding_;
    int height = Clamp(child->fixedHeight_ > 0 ? child->fixedHeight_ : share, child->minHeight_,
                       child->maxHeight_);
    int width = child->fixedWidth_ > 0 ? child->fixedWidth_ : inner.width() - pad.left - pad.right;
    width = Clamp(width, child->minWidth_, child->maxWidth_);
    y += pad.top;
    int x = inner.left + pad.left;
    child->Layout({x, y, x + width, y + height});
    y += height + pad.bottom + childPadding_;
  }
  if (!flow.empty()) y -= childPadding_;
  return y - inner.top;
}

int HorizontalLayout::LayoutChildren(const Rect& inner) {
  std::vector<Control*> flow;
  for (auto& child : children_) {
    if (!child->float_ && child->visible_) flow.push_back(child.get());
  }
  int fixedTotal = 0;
  int stretchCount = 0;
  for (Control* child : flow) {
    fixedTotal += child->padding_.left + child->padding_.right;
    if (child->fixedWidth_ > 0) {
      fixedTotal += Clamp(child->fixedWidth_, child->minWidth_, child->maxWidth_);
    } else {
      ++stretchCount;
    }
  }
  if (!flow.empty()) fixedTotal += childPadding_ * static_cast<int>(flow.size() - 1);
  int share = stretchCount ? std::max(0, (inner.width() - fixedTotal) / stretchCount) : 0;
  int x = inner.left;
  for (Control* child : flow) {
    Edges pad = child->padding_;
    int width = Clamp(child->fixedWidth_ > 0 ? child->fixedWidth_ : share, child->minWidth_,
                      child->maxWidth_);
    int height =
        child->fixedHeight_ > 0 ? child->fixedHeight_ : inner.height() - pad.top - pad.bottom;
    height = Clamp(height, child->minHeight_, child->maxHeight_);
    x += pad.left;
    int y = inner.top + pad.top;
    child->Layout({x, y, x + width, y + height});
    x += width + pad.right + childPadding_;
  }
  return inner.height();
}

// ---------------------------------------------------------------------------------------------
// TabLayout

bool TabLayout::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "selectedid") {
    selected_ = std::max(0, ParseInt(value).value_or(0));
    return true;
  }
  return Container::SetAttribute(name, value);
}

int TabLayout::GetCurSel() const {
  auto lock = Lock();
  return selected_;
}

bool TabLayout::SelectItem(int index) {
  auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(children_.size())) return false;
  if (selected_ != index) {
    selected_ = index;
    Invalidate(true);
  }
  return true;
}

bool TabLayout::ChildShown(const Control* child) const {
  if (!child->visible_) return false;
  int index = static_cast<int>(std::find_if(children_.begin(), children_.end(),
                                            [child](const auto& c) { return c.get() == child; }) -
                               children_.begin());
  return index == selected_;
}

// ---------------------------------------------------------------------------------------------
// Label and Text

void Label::HandleInput(const InputEvent& event) {
  if (event.kind != InputKind::ButtonUp || event.button != 1) return;
  LinkHit hit;
  {
    auto lock = Lock();
    if (!showHtml_ || !rect_.contains(event.point.x, event.point.y)) return;
    TextStyle style = MakeTextStyle();
    auto fonts = manager_ ? manager_->GetFonts() : std::map<int, FontSpec>{};
    style.fonts = &fonts;
    hit = HitTestLink(TextRect(), text_, style, event.point);
  }
  if (hit.index < 0 || !manager_) return;
  Notification notification;
  notification.type = "link";
  notification.sender = this;
  notification.wParam = static_cast<std::uintptr_t>(hit.index);
  notification.point = event.point;
  notification.linkTarget = hit.target;
  notification.linkText = hit.text;
  manager_->SendNotify(std::move(notification));
}

bool Label::IsInteractiveAt(Point point) const {
  if (!showHtml_) return false;
  TextStyle style = MakeTextStyle();
  auto fonts = manager_ ? manager_->GetFonts() : std::map<int, FontSpec>{};
  style.fonts = &fonts;
  return HitTestLink(TextRect(), text_, style, point).index >= 0;
}

Text::Text() {
  multiline_ = true;
  valign_ = VAlign::Top;
}

RichEdit::RichEdit() {
  multiline_ = true;
  valign_ = VAlign::Top;
}

// ---------------------------------------------------------------------------------------------
// Button

Button::Button() { align_ = HAlign::Center; }

bool Button::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "normalimage") {
    normalImage_ = value;
  } else if (name == "hotimage") {
    hotImage_ = value;
  } else if (name == "pushedimage") {
    pushedImage_ = value;
  } else if (name == "disabledimage") {
    disabledImage_ = value;
  } else if (name == "focusedimage") {
    focusedImage_ = value;
  } else if (name == "hottextcolor") {
    SetColor(hotTextColor_, value);
  } else if (name == "pushedtextcolor") {
    SetColor(pushedTextColor_, value);
  } else if (name == "hotbkcolor") {
    SetColor(hotBkColor_, value);
  } else if (name == "pushedbkcolor") {
    SetColor(pushedBkColor_, value);
  } else {
    return Label::SetAttribute(name, value);
  }
  return true;
}

void Button::SetNormalImage(std::string_view image) {
  auto lock = Lock();
  normalImage_ = image;
  Invalidate();
}

void Button::SetHotImage(std::string_view image) {
  auto lock = Lock();
  hotImage_ = image;
  Invalidate();
}

void Button::SetPushedImage(std::string_view image) {
  auto lock = Lock();
  pushedImage_ = image;
  Invalidate();
}

void Button::SetDisabledImage(std::string_view image) {
  auto lock = Lock();
  disabledImage_ = image;
  Invalidate();
}

void Button::Activate() { Notify("click"); }

void Button::HandleInput(const InputEvent& event) {
  if (event.kind != InputKind::ButtonUp || event.button != 1) return;
  bool inside;
  {
    auto lock = Lock();
    inside =
        rect_.contains(event.point.x, event.point.y) && PaintManager::IsEffectivelyEnabled(this);
  }
  if (inside) Activate();
}

bool Button::IsInteractiveAt(Point) const { return true; }

void Button::PaintStatusImage(cairo_t* cr) {
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  Color bk = !enabled                            ? 0
             : pushed_ && hot_ && pushedBkColor_ ? pushedBkColor_
             : hot_ && hotBkColor_               ? hotBkColor_
                                                 : 0;
  if (bk) {
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, bk);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  const std::string* image = &normalImage_;
  if (!enabled && !disabledImage_.empty()) {
    image = &disabledImage_;
  } else if (enabled && pushed_ && hot_ && !pushedImage_.empty()) {
    image = &pushedImage_;
  } else if (enabled && hot_ && !hotImage_.empty()) {
    image = &hotImage_;
  } else if (enabled && IsFocused() && !focusedImage_.empty()) {
    image = &focusedImage_;
  }
  if (!image->empty()) DrawImage(cr, *image, rect_);
}

// ---------------------------------------------------------------------------------------------
// Option and CheckBox

// The text sits beside the option's picture.
Option::Option() { align_ = HAlign::Left; }

bool Option::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "group") {
    group_ = value;
  } else if (name == "selected") {
    selected_ = ParseBool(value);
  } else if (name == "selectedimage") {
    selectedImage_ = value;
  } else if (name == "selectedhotimage") {
    selectedHotImage_ = value;
  } else if (name == "selectedpushedimage") {
    selectedPushedImage_ = value;
  } else if (name == "selecteddisabledimage") {
    selectedDisabledImage_ = value;
  } else if (name == "selectedtextcolor") {
    SetColor(selectedTextColor_, value);
  } else if (name == "selectedbkcolor") {
    SetColor(selectedBkColor_, value);
  } else {
    return Button::SetAttribute(name, value);
  }
  return true;
}

std::string Option::GetGroup() const {
  auto lock = Lock();
  return group_;
}

bool Option::IsSelected() const {
  auto lock = Lock();
  return selected_;
}

void Option::Selected(bool selected, bool notify) {
  bool raise;
  {
    auto lock = Lock();
    bool changed = selected_ != selected;
    selected_ = selected;
    if (selected && !group_.empty() && manager_ && manager_->GetRoot()) {
      manager_->GetRoot()->Visit([this](Control* control) {
        auto* other = dynamic_cast<Option*>(control);
        if (other && other != this && other->group_ == group_) other->selected_ = false;
        return true;
      });
    }
    raise = notify && (changed || (selected && !group_.empty()));
    Invalidate();
  }
  if (raise) Notify("selectchanged");
}

void Option::Activate() {
  Notify("click");
  if (!GetGroup().empty()) {
    Selected(true);
  } else {
    Selected(!IsSelected());
  }
}

void Option::PaintStatusImage(cairo_t* cr) {
  if (!selected_) {
    Button::PaintStatusImage(cr);
    return;
  }
  if (selectedBkColor_ >> 24) {
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, selectedBkColor_);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  const std::string* image = &selectedImage_;
  if (!enabled && !selectedDisabledImage_.empty()) {
    image = &selectedDisabledImage_;
  } else if (enabled && pushed_ && hot_ && !selectedPushedImage_.empty()) {
    image = &selectedPushedImage_;
  } else if (enabled && hot_ && !selectedHotImage_.empty()) {
    image = &selectedHotImage_;
  }
  if (image->empty()) image = &normalImage_;
  if (!image->empty()) DrawImage(cr, *image, rect_);
}

void Option::PaintText(cairo_t* cr) {
  if (selected_ && selectedTextColor_ && PaintManager::IsEffectivelyEnabled(this)) {
    Color saved = textColor_;
    textColor_ = selectedTextColor_;
    Button::PaintText(cr);
    textColor_ = saved;
    return;
  }
  Button::PaintText(cr);
}

// ---------------------------------------------------------------------------------------------
// Combo

Combo::Combo() { textPadding_ = {8, 0, 24, 0}; }

bool Combo::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "normalimage") {
    normalImage_ = value;
  } else if (name == "hotimage") {
    hotImage_ = value;
  } else if (name == "pushedimage") {
    pushedImage_ = value;
  } else if (name == "disabledimage") {
    disabledImage_ = value;
  } else if (name == "itemheight") {
    itemHeight_ = std::max(8, ParseInt(value).value_or(itemHeight_));
  } else if (name == "dropboxsize") {
    auto size = detail::ParseSize(value);
    if (size && size->cy > 0) dropHeight_ = size->cy;
  } else if (name == "dropbkcolor") {
    SetColor(dropBkColor_, value);
  } else if (name == "dropbordercolor") {
    SetColor(dropBorderColor_, value);
  } else if (name == "itemhotbkcolor") {
    SetColor(itemHotBkColor_, value);
  } else if (name == "itemselectedbkcolor") {
    SetColor(itemSelectedBkColor_, value);
  } else if (name == "itemtextcolor") {
    SetColor(itemTextColor_, value);
  } else if (name == "itemtextpadding") {
    itemTextPadding_ = ParseEdges(value).value_or(itemTextPadding_);
  } else if (name == "selectedid") {
    selected_ = ParseInt(value).value_or(-1);
  } else {
    return Control::SetAttribute(name, value);
  }
  return true;
}

int Combo::GetCount() const {
  auto lock = Lock();
  return static_cast<int>(items_.size());
}

ListLabelElement* Combo::GetItemAt(int index) const {
  auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[index].get();
}

void Combo::Add(std::unique_ptr<ListLabelElement> item) {
  auto lock = Lock();
  item->parent_ = this;
  item->manager_ = manager_;
  items_.push_back(std::move(item));
  Invalidate();
}

int Combo::GetCurSel() const {
  auto lock = Lock();
  return selected_;
}

bool Combo::SelectItem(int index, bool takeFocus) {
  int old;
  {
    auto lock = Lock();
    if (index < -1 || index >= static_cast<int>(items_.size())) return false;
    old = selected_;
    selected_ = index;
    Invalidate();
  }
  if (takeFocus) SetFocus();
  if (old != index) Notify("itemselect", static_cast<std::uintptr_t>(index), old);
  return true;
}

bool Combo::IsDropDownOpen() const {
  auto lock = Lock();
  return open_;
}

void Combo::SetDropDownOpen(bool open) {
  auto lock = Lock();
  if (open_ == open) return;
  open_ = open;
  hotItem_ = selected_;
  dropScroll_ = 0;
  if (open) {
    // Scroll the selected item into view.
    auto visible = VisibleItems();
    auto at = std::find(visible.begin(), visible.end(), selected_);
    Rect box = DropDownRect();
    if (at != visible.end()) {
      int top = static_cast<int>(at - visible.begin()) * itemHeight_;
      int maxScroll =
          std::max(0, static_cast<int>(visible.size()) * itemHeight_ - (box.height() - 2));
      dropScroll_ = std::clamp(top - (box.height() - 2 - itemHeight_) / 2, 0, maxScroll);
    }
  }
  if (manager_) manager_->SetOpenCombo(open ? this : nullptr);
  Invalidate();
}

std::vector<int> Combo::VisibleItems() const {
  std::vector<int> visible;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->visible_) visible.push_back(static_cast<int>(i));
  }
  return visible;
}

Rect Combo::DropDownRect() const {
  int count = static_cast<int>(VisibleItems().size());
  int height = std::min(dropHeight_, count * itemHeight_ + 2);
  Size client = manager_ ? manager_->GetClientSize() : Size{rect_.right, rect_.bottom + height};
  height = std::min(height, client.cy);
  int top = rect_.bottom;
  if (top + height > client.cy)
    top = rect_.top - height >= 0 ? rect_.top - height : client.cy - height;
  return {rect_.left, top, rect_.right, top + height};
}

Rect Combo::GetItemRect(int index) const {
  auto lock = Lock();
  if (!open_) return {};
  auto visible = VisibleItems();
  auto at = std::find(visible.begin(), visible.end(), index);
  if (at == visible.end()) return {};
  Rect box = DropDownRect();
  int top = box.top + 1 + static_cast<int>(at - visible.begin()) * itemHeight_ - dropScroll_;
  Rect item{box.left + 1, top, box.right - 1, top + itemHeight_};
  return item.intersect({box.left + 1, box.top + 1, box.right - 1, box.bottom - 1});
}

int Combo::ItemAtPoint(Point point) const {
  Rect box = DropDownRect();
  if (!box.contains(point.x, point.y)) return -1;
  auto visible = VisibleItems();
  int row = (point.y - box.top - 1 + dropScroll_) / itemHeight_;
  if (row < 0 || row >= static_cast<int>(visible.size())) return -1;
  return visible[row];
}

void Combo::Activate() { SetDropDownOpen(!IsDropDownOpen()); }

bool Combo::Visit(const std::function<bool(Control*)>& fn) {
  if (!fn(this)) return false;
  for (auto& item : items_) {
    if (!item->Visit(fn)) return false;
  }
  return true;
}

void Combo::HandleInput(const InputEvent& event) {
  if (event.kind == InputKind::ButtonUp && event.button == 1) {
    bool inside;
    {
      auto lock = Lock();
      inside = rect_.contains(event.point.x, event.point.y);
    }
    if (inside) Activate();
  } else if (event.kind == InputKind::KeyDown &&
             (event.key == keys::kUp || event.key == keys::kDown)) {
    int next = -1;
    {
      auto lock = Lock();
      auto visible = VisibleItems();
      if (visible.empty()) return;
      auto at = std::find(visible.begin(), visible.end(), selected_);
      if (at == visible.end()) {
        next = visible.front();
      } else if (event.key == keys::kUp) {
        next = at == visible.begin() ? *at : *(at - 1);
      } else {
        next = at + 1 == visible.end() ? *at : *(at + 1);
      }
    }
    SelectItem(next);
  }
}

bool Combo::IsInteractiveAt(Point) const { return true; }

bool Combo::HandleDropDownInput(const InputEvent& event) {
  int choose = -2;
  {
    auto lock = Lock();
    if (!open_) return false;
    Rect box = DropDownRect();
    bool inside = box.contains(event.point.x, event.point.y);
    auto visible = VisibleItems();
    switch (event.kind) {
      case InputKind::MouseMove:
        if (!inside) return false;
        if (int item = ItemAtPoint(event.point); item != hotItem_) {
          hotItem_ = item;
          Invalidate();
        }
        return true;
      case InputKind::ButtonDown:
        return inside;
      case InputKind::ButtonUp:
        if (!inside) return false;
        choose = ItemAtPoint(event.point);
        if (choose < 0) return true;
        break;
      case InputKind::Wheel: {
        if (!inside) return false;
        int maxScroll =
            std::max(0, static_cast<int>(visible.size()) * itemHeight_ - (box.height() - 2));
        dropScroll_ = std::clamp(dropScroll_ + event.wheel * itemHeight_, 0, maxScroll);
        Invalidate();
        return true;
      }
      case InputKind::KeyDown: {
        if (event.key == keys::kEscape) {
          choose = -1;
          break;
        }
        if (event.key == keys::kReturn || event.key == keys::kKeypadEnter ||
            event.key == keys::kSpace) {
          choose = hotItem_ >= 0 ? hotItem_ : -1;
          break;
        }
        if (event.key == keys::kUp || event.key == keys::kDown) {
          auto at = std::find(visible.begin(), visible.end(), hotItem_);
          if (visible.empty()) return true;
          if (at == visible.end()) {
            hotItem_ = visible.front();
          } else if (event.key == keys::kUp && at != visible.begin()) {
            hotItem_ = *(at - 1);
          } else if (event.key == keys::kDown && at + 1 != visible.end()) {
            hotItem_ = *(at + 1);
          }
          Invalidate();
        }
        return true;
      }
      default:
        return inside;
    }
  }
  SetDropDownOpen(false);
  if (choose >= 0) SelectItem(choose);
  return true;
}

void Combo::PaintStatusImage(cairo_t* cr) {
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  const std::string* image = &normalImage_;
  if (!enabled && !disabledImage_.empty()) {
    image = &disabledImage_;
  } else if (enabled && (open_ || (pushed_ && hot_)) && !pushedImage_.empty()) {
    image = &pushedImage_;
  } else if (enabled && hot_ && !hotImage_.empty()) {
    image = &hotImage_;
  }
  if (!image->empty() && DrawImage(cr, *image, rect_)) return;
  // Without pictures: a plain field with a small arrow.
  cairo_save(cr);
  if (normalImage_.empty() && !(bkColor_ >> 24)) {
    cairo_rectangle(cr, rect_.left + 0.5, rect_.top + 0.5, rect_.width() - 1, rect_.height() - 1);
    SetSourceColor(cr, 0xFFFFFFFF);
    cairo_fill_preserve(cr);
    SetSourceColor(cr, dropBorderColor_);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  double cx = rect_.right - 12, cy = (rect_.top + rect_.bottom) / 2.0;
  cairo_move_to(cr, cx - 4, cy - 2);
  cairo_line_to(cr, cx + 4, cy - 2);
  cairo_line_to(cr, cx, cy + 3);
  cairo_close_path(cr);
  SetSourceColor(cr, 0xFF5A6270);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Combo::PaintText(cairo_t* cr) {
  if (selected_ < 0 || selected_ >= static_cast<int>(items_.size())) return;
  TextStyle style = MakeTextStyle();
  style.wrap = false;
  style.ellipsis = true;
  DrawText(cr, TextRect(), items_[selected_]->text_, style);
}

void Combo::PaintDropDown(cairo_t* cr) {
  if (!open_) return;
  Rect box = DropDownRect();
  cairo_save(cr);
  cairo_rectangle(cr, box.left + 0.5, box.top + 0.5, box.width() - 1, box.height() - 1);
  SetSourceColor(cr, dropBkColor_);
  cairo_fill_preserve(cr);
  SetSourceColor(cr, dropBorderColor_);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_rectangle(cr, box.left + 1, box.top + 1, box.width() - 2, box.height() - 2);
  cairo_clip(cr);
  TextStyle style = MakeTextStyle();
  if (itemTextColor_) style.color = itemTextColor_;
  style.align = HAlign::Left;
  style.wrap = false;
  style.ellipsis = true;
  int row = 0;
  for (int index : VisibleItems()) {
    int top = box.top + 1 + row++ * itemHeight_ - dropScroll_;
    Rect item{box.left + 1, top, box.right - 1, top + itemHeight_};
    Color bk = index == hotItem_ ? itemHotBkColor_ : index == selected_ ? itemSelectedBkColor_ : 0;
    if (bk >> 24) {
      SetSourceColor(cr, bk);
      cairo_rectangle(cr, item.left, item.top, item.width(), item.height());
      cairo_fill(cr);
    }
    Rect textRect{item.left + itemTextPadding_.left, item.top + itemTextPadding_.top,
                  item.right - itemTextPadding_.right, item.bottom - itemTextPadding_.bottom};
    DrawText(cr, textRect, items_[index]->text_, style);
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------------------------
// Edit

Edit::Edit() { textPadding_ = {4, 0, 4, 0}; }

bool Edit::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "readonly") {
    readOnly_ = ParseBool(value);
  } else if (name == "maxchar") {
    maxChars_ = static_cast<std::size_t>(std::max(0, ParseInt(value).value_or(255)));
  } else if (name == "caretcolor") {
    SetColor(caretColor_, value);
  } else {
    return Label::SetAttribute(name, value);
  }
  return true;
}

bool Edit::IsReadOnly() const {
  auto lock = Lock();
  return readOnly_;
}

void Edit::SetReadOnly(bool readOnly) {
  auto lock = Lock();
  readOnly_ = readOnly;
}

void Edit::InsertText(std::string_view text) {
  {
    auto lock = Lock();
    if (readOnly_) return;
    std::string clean;
    for (char c : text) {
      if (c != '\r' && c != '\n' && c != '\t') clean += c;
    }
    std::size_t room = maxChars_ > CharacterCount(text_) ? maxChars_ - CharacterCount(text_) : 0;
    std::size_t cut = 0;
    for (std::size_t taken = 0; cut < clean.size() && taken < room; ++taken) {
      cut = NextCharacter(clean, cut);
    }
    clean.resize(cut);
    if (clean.empty()) return;
    caret_ = std::min(caret_, text_.size());
    while (caret_ > 0 && (static_cast<unsigned char>(text_[caret_]) & 0xC0) == 0x80) --caret_;
    text_.insert(caret_, clean);
    caret_ += clean.size();
    Invalidate();
  }
  Notify("textchanged");
}

void Edit::HandleInput(const InputEvent& event) {
  if (event.kind == InputKind::Text) {
    InsertText(event.text);
    return;
  }
  if (event.kind == InputKind::ButtonDown) {
    auto lock = Lock();
    caret_ = text_.size();
    Invalidate();
    return;
  }
  if (event.kind != InputKind::KeyDown) return;
  if ((event.modifiers & keys::kControlMask) && (event.key == keys::kLowerV || event.key == 'V')) {
    if (manager_ && !IsReadOnly()) manager_->RequestPaste(this);
    return;
  }
  bool changed = false;
  {
    auto lock = Lock();
    caret_ = std::min(caret_, text_.size());
    while (caret_ > 0 && caret_ < text_.size() &&
           (static_cast<unsigned char>(text_[caret_]) & 0xC0) == 0x80)
      --caret_;
    switch (event.key) {
      case keys::kLeft:
        caret_ = PreviousCharacter(text_, caret_);
        break;
      case keys::kRight:
        caret_ = NextCharacter(text_, caret_);
        break;
      case keys::kHome:
        caret_ = 0;
        break;
      case keys::kEnd:
        caret_ = text_.size();
        break;
      case keys::kBackSpace:
        if (!readOnly_ && caret_ > 0) {
          std::size_t from = PreviousCharacter(text_, caret_);
          text_.erase(from, caret_ - from);
          caret_ = from;
          changed = true;
        }
        break;
      case keys::kDelete:
        if (!readOnly_ && caret_ < text_.size()) {
          text_.erase(caret_, NextCharacter(text_, caret_) - caret_);
          changed = true;
        }
        break;
      default:
        return;
    }
    Invalidate();
  }
  if (changed) Notify("textchanged");
}

void Edit::PaintText(cairo_t* cr) {
  Rect area = TextRect();
  TextStyle style = MakeTextStyle();
  style.markup = false;
  style.wrap = false;
  style.ellipsis = false;
  style.align = HAlign::Left;
  std::size_t caret = std::min(caret_, text_.size());
  int caretX = MeasureText(std::string_view(text_).substr(0, caret), style, 0).cx;
  int shift = std::max(0, caretX - (area.width() - 2));
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
  cairo_clip(cr);
  Rect shifted = area;
  shifted.left -= shift;
  shifted.right = std::max(shifted.right, shifted.left + MeasureText(text_, style, 0).cx + 1);
  DrawText(cr, shifted, text_, style);
  if (IsFocused() && !readOnly_) {
    int height = style.font.size + 6;
    int top = (area.top + area.bottom - height) / 2;
    SetSourceColor(cr, caretColor_);
    cairo_rectangle(cr, area.left + caretX - shift, top, 1, height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------------------------
// Progress

Progress::Progress() { align_ = HAlign::Center; }

bool Progress::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "min") {
    min_ = ParseInt(value).value_or(0);
  } else if (name == "max") {
    max_ = ParseInt(value).value_or(100);
  } else if (name == "value") {
    value_ = ParseInt(value).value_or(0);
  } else if (name == "foreimage") {
    foreImage_ = value;
  } else if (name == "forecolor") {
    SetColor(foreColor_, value);
  } else {
    return Label::SetAttribute(name, value);
  }
  return true;
}

int Progress::GetMinValue() const {
  auto lock = Lock();
  return min_;
}

int Progress::GetMaxValue() const {
  auto lock = Lock();
  return max_;
}

int Progress::GetValue() const {
  auto lock = Lock();
  return value_;
}

void Progress::SetValue(int value) {
  auto lock = Lock();
  value = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void Progress::SetForeImage(std::string_view image) {
  auto lock = Lock();
  foreImage_ = image;
  Invalidate();
}

void Progress::PaintStatusImage(cairo_t* cr) {
  if (max_ <= min_) return;
  double fraction = std::clamp(double(value_ - min_) / (max_ - min_), 0.0, 1.0);
  int width = static_cast<int>(std::lround(rect_.width() * fraction));
  if (width <= 0) return;
  Rect fore{rect_.left, rect_.top, rect_.left + width, rect_.bottom};
  cairo_save(cr);
  cairo_rectangle(cr, fore.left, fore.top, fore.width(), fore.height());
  cairo_clip(cr);
  if (foreColor_ >> 24) {
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, foreColor_);
    cairo_fill(cr);
  }
  if (!foreImage_.empty()) DrawImage(cr, foreImage_, rect_);
  cairo_restore(cr);
}

}  // namespace uikit
