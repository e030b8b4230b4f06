/*
 * Places, paints and scrolls the children of container controls. Layout stores the container's
 * rectangle, has LayoutChildren place the children and takes the content height it returns to set
 * the scroll range. Painting, hit testing and input then work from those stored rectangles, so
 * they depend on an earlier Layout. A plain container gives its children the same area, the
 * vertical and horizontal layouts line them up through LayoutFlow, and TabLayout shows one page by
 * overriding ChildShown.
 */
#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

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
  // Hands the manager to the whole subtree, which may have been assembled before this container
  // had one. If it is still null here, adding this container to a parent later sets it for all of
  // them.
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
  // The range comes from the last Layout. Clamping here lets callers pass any computed position,
  // such as a page beyond the end.
  pos = std::clamp(pos, 0, scrollRange_);
  if (pos == scrollPos_) return;
  scrollPos_ = pos;
  Invalidate(true);
}

int Container::GetScrollRange() const {
  auto lock = Lock();
  return scrollRange_;
}

// Visits a control before its children; the first false from fn ends the entire walk, not just the
// current branch.
bool Container::Visit(const std::function<bool(Control*)>& fn) {
  if (!fn(this)) return false;
  for (auto& child : children_) {
    if (!child->Visit(fn)) return false;
  }
  return true;
}

Rect Container::InnerRect() const {
  const Edges inset = StartToEnd(inset_);
  return {rect_.left + inset.left, rect_.top + inset.top, rect_.right - inset.right,
          rect_.bottom - inset.bottom};
}

// Children are not kept apart: each gets the area less its padding, and a fixed size is measured
// from the top left before mirroring. Returning the inner height means that a plain container
// never has anything to scroll.
int Container::LayoutChildren(const Rect& inner) {
  for (auto& child : children_) {
    if (child->float_ || !ChildShown(child.get())) continue;
    Edges pad = child->padding_;
    Rect area{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
              inner.bottom - pad.bottom};
    if (child->fixedWidth_ > 0) area.right = area.left + child->fixedWidth_;
    if (child->fixedHeight_ > 0) area.bottom = area.top + child->fixedHeight_;
    child->Layout(MirroredIn(area, inner));
  }
  return inner.height();
}

// The position counts from the container's outer rectangle, so neither the inset nor the scroll
// position moves a floating child. A container at 100 with a position from 10 to 60 puts it at 110
// to 160. Without a size in the position the fixed size is used.
void Container::LayoutFloatChild(Control* child) {
  Rect pos = child->floatPos_;
  int width = pos.width() > 0 ? pos.width() : child->fixedWidth_;
  int height = pos.height() > 0 ? pos.height() : child->fixedHeight_;
  int x = rect_.left + pos.left;
  int y = rect_.top + pos.top;
  child->Layout(MirroredIn({x, y, x + width, y + height}, rect_));
}

void Container::Layout(const Rect& rect) {
  rect_ = rect;
  Rect inner = InnerRect();
  if (vscroll_) {
    // The first pass tries the full width. If the content is too tall, a second pass runs in the
    // width left beside the scrollbar, since the narrower area may change the height. An inner
    // height of 100 and content of 250 give a range of 150.
    int content = LayoutChildren(inner);
    if (content > inner.height()) {
      // The scrollbar sits at the end of the line: on the left in a right-to-left window.
      const int bar = ScrollbarRect().width();
      if (RightToLeft()) {
        inner.left += bar;
      } else {
        inner.right -= bar;
      }
      content = LayoutChildren(inner);
      scrollRange_ = std::max(0, content - inner.height());
    } else {
      scrollRange_ = 0;
    }
    // The content may have shrunk since the last layout, so an old position of 200 with a range of
    // 150 becomes 150.
    scrollPos_ = std::clamp(scrollPos_, 0, scrollRange_);
    // Scrolling is done by placing the children higher, so their stored rectangles are already
    // where they appear on screen.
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
  // Alpha is in the top byte, and Paint leaves out a track whose alpha is 0, so by default there
  // is none.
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
  // The container's own attributes follow the manager's defaults, and the loop lets later values
  // overwrite earlier ones, so the own style wins.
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

// Measured from the full inner area, so the bar falls in the strip that Layout takes from the
// children.
Rect Container::ScrollbarRect() const {
  int width = ReadScrollbarStyle(manager_, scrollbarStyle_).width;
  Rect inner = InnerRect();
  if (RightToLeft()) return {inner.left, inner.top, inner.left + width, inner.bottom};
  return {inner.right - width, inner.top, inner.right, inner.bottom};
}

// The thumb's share of the track is the visible share of the content. With 200 visible and a range
// of 600 the content is 800 and the thumb 50 tall; at position 300 it starts (200 - 50) * 300 /
// 600 = 75 below the track's top. It is at least 20 tall, unless the track is shorter. With
// nothing to scroll the result is empty, which also avoids dividing by zero.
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
  // While scrolling, children are cut at the inner area, so that those partly scrolled out do not
  // show in the inset.
  if (vscroll_ && scrollRange_ > 0) childClip = InnerRect().intersect(area);
  cairo_rectangle(cr, childClip.left, childClip.top, childClip.width(), childClip.height());
  cairo_clip(cr);
  for (auto& child : children_) {
    if (ChildShown(child.get())) child->Paint(cr, childClip);
  }
  cairo_restore(cr);
  // The scrollbar comes after the children so that it covers a floating child reaching into it;
  // the border is drawn last of all.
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
    // The pushed image has priority during a drag, then the hot one; a state without an image of
    // its own falls back to the normal image.
    const std::string& image = draggingThumb_ && !style.thumbPushedImage.empty()
                                   ? style.thumbPushedImage
                               : hot_ && !style.thumbHotImage.empty() ? style.thumbHotImage
                                                                      : style.thumbImage;
    // If there is no image or it cannot be drawn, a plain rounded bar is painted, so the thumb
    // stays visible.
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
  // The scrollbar is tested before the children, matching the paint order, so a floating child
  // beneath it does not take the click.
  if (vscroll_ && scrollRange_ > 0 && ScrollbarRect().contains(point.x, point.y)) return this;
  Rect inner = InnerRect();
  // Later children are painted over earlier ones, so the search runs backwards to find the topmost
  // first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Control* child = it->get();
    if (!ChildShown(child)) continue;
    // Scrolled children can have rectangles outside the inner area, where they are not visible and
    // must not react. Floating children do not scroll and are exempt.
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
        // Remembers where on the thumb it was grabbed, so that it does not jump under the pointer
        // at the first move.
        dragOffset_ = event.point.y - thumb.top;
      } else {
        int page = InnerRect().height();
        // A click beside the thumb moves by one visible height towards the pointer; SetScrollPos
        // stops it at the ends.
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
          // The reverse of the sum in ThumbRect: with a travel of 150 and a range of 600, a thumb
          // top 75 below the track's top means position 300. A thumb that fills the track has no
          // travel, which the test above keeps from being a divisor.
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

// A maximum of 0 or less means no limit. The minimum is applied last and wins a conflict: 50 with
// minimum 80 and maximum 60 gives 80.
int Clamp(int value, int minimum, int maximum) {
  if (maximum > 0) value = std::min(value, maximum);
  return std::max(value, minimum);
}

}  // namespace

int Container::LayoutFlow(const Rect& inner, bool vertical) {
  // Along the flow ("main") fixed sizes come first and the rest share what is left; across
  // it a child takes its fixed size or the whole inner area.
  struct Axis {
    // Pointers to members let the same code read heights or widths, depending on the direction of
    // the flow.
    int Control::*fixed;
    int Control::*minimum;
    int Control::*maximum;
    int Edges::*before;
    int Edges::*after;
  };
  const Axis height{&Control::fixedHeight_, &Control::minHeight_, &Control::maxHeight_, &Edges::top,
                    &Edges::bottom};
  const Axis width{&Control::fixedWidth_, &Control::minWidth_, &Control::maxWidth_, &Edges::left,
                   &Edges::right};
  const Axis& main = vertical ? height : width;
  const Axis& cross = vertical ? width : height;
  int mainLength = vertical ? inner.height() : inner.width();
  int crossLength = vertical ? inner.width() : inner.height();
  int mainStart = vertical ? inner.top : inner.left;
  int crossStart = vertical ? inner.left : inner.top;

  std::vector<Control*> flow;
  for (auto& child : children_) {
    // A hidden or floating child takes no space and causes no gap.
    if (!child->float_ && child->visible_) flow.push_back(child.get());
  }
  int fixedTotal = 0;
  int stretchCount = 0;
  for (Control* child : flow) {
    fixedTotal += child->padding_.*main.before + child->padding_.*main.after;
    if (child->*main.fixed > 0) {
      // Fixed sizes are limited before they are summed, exactly as in the placing loop below;
      // otherwise the share would not match the space used.
      fixedTotal += Clamp(child->*main.fixed, child->*main.minimum, child->*main.maximum);
    } else {
      ++stretchCount;
    }
  }
  if (!flow.empty()) fixedTotal += childPadding_ * static_cast<int>(flow.size() - 1);
  // In a height of 300 with a gap of 10, one child of 80 and two without a fixed size, fixedTotal
  // is 80 + 20, so the share is 100. A remainder of the division stays unused, and when the fixed
  // sizes overflow the share is 0.
  int share = stretchCount ? std::max(0, (mainLength - fixedTotal) / stretchCount) : 0;
  int at = mainStart;
  for (Control* child : flow) {
    Edges pad = child->padding_;
    // A stretching child is held to its own limits here, after the share is set; what it gives up
    // or takes beyond that is not divided among the others.
    int along = Clamp(child->*main.fixed > 0 ? child->*main.fixed : share, child->*main.minimum,
                      child->*main.maximum);
    int across = child->*cross.fixed > 0 ? child->*cross.fixed
                                         : crossLength - pad.*cross.before - pad.*cross.after;
    across = Clamp(across, child->*cross.minimum, child->*cross.maximum);
    at += pad.*main.before;
    int side = crossStart + pad.*cross.before;
    // The sums always run from left to right; mirroring the finished rectangle within inner is
    // what turns a row round in a right-to-left window.
    child->Layout(MirroredIn(vertical ? Rect{side, at, side + across, at + along}
                                      : Rect{at, side, at + along, side + across},
                             inner));
    at += along + pad.*main.after + childPadding_;
  }
  // Takes back the gap added after the last child. The result can exceed inner: children of 400 in
  // a height of 300 return 400, and Layout makes that a range of 100.
  if (!flow.empty()) at -= childPadding_;
  return at - mainStart;
}

int VerticalLayout::LayoutChildren(const Rect& inner) { return LayoutFlow(inner, true); }

int HorizontalLayout::LayoutChildren(const Rect& inner) {
  LayoutFlow(inner, false);
  return inner.height();  // it scrolls vertically only
}

// ---------------------------------------------------------------------------------------------
// TabLayout

bool TabLayout::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (name == "selectedid") {
    // The upper end is not checked, because the layout reader sets attributes before it adds the
    // pages.
    selected_ = std::max(0, ParseInt(value).value_or(0));
    return true;
  }
  return Container::SetAttribute(name, value);
}

int TabLayout::GetCurSel() const {
  auto lock = Lock();
  return selected_;
}

// Selecting the current page again returns true without a repaint or a state change; an index
// without a page returns false.
bool TabLayout::SelectItem(int index) {
  auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(children_.size())) return false;
  if (selected_ != index) {
    const int previous = selected_;
    selected_ = index;
    Invalidate(true);
    for (int page : {previous, index}) {
      // The previous index may come from the attribute and point beyond the pages, so it is
      // checked before use.
      if (page < 0 || page >= static_cast<int>(children_.size())) continue;
      detail::AccessibleStateChanged(*children_[page], detail::AccessibleState::Selected,
                                     page == index);
      detail::AccessibleStateChanged(*children_[page], detail::AccessibleState::Showing,
                                     page == index);
    }
  }
  return true;
}

// Container asks this in layout, painting and hit testing, so a page that is not selected is
// skipped in all three, floating or not. Its rectangle stays as it was until it is selected and
// laid out again.
bool TabLayout::ChildShown(const Control* child) const {
  if (!child->visible_) return false;
  int index = static_cast<int>(std::find_if(children_.begin(), children_.end(),
                                            [child](const auto& c) { return c.get() == child; }) -
                               children_.begin());
  return index == selected_;
}

}  // namespace uikit
