/*
 * Draws a closed selection field and its drop-down list, and turns input on either into a
 * selection. The combo owns its items in items_; selected_ and hotItem_ are indexes into that
 * vector, while rows on screen count just the visible items, so VisibleItems translates between
 * the two. HandleInput serves the field and HandleDropDownInput the open list, and both pick items
 * through SelectItem, which sends the notification. Painting, hit testing and scrolling each ask
 * DropDownRect for the box and shift the rows by dropScroll_, so these calculations have to stay
 * in step.
 */
#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>

#include "accessibility.h"
#include "attributes.h"
#include "drawing.h"
#include "uikit/paint_manager.h"

namespace uikit {

using detail::ParseInt;
using detail::SetColor;
using detail::SetSourceColor;

// ---------------------------------------------------------------------------------------------
// Combo

Combo::Combo() { textPadding_ = {8, 0, 24, 0}; }

// Tries the state pictures first, then the combo's own names, and leaves the rest to Control,
// whose result tells whether the name is known. Control locks again while this lock is held, which
// works because the mutex is recursive.
bool Combo::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  if (images_.SetAttribute(name, value)) {
    return true;
  } else if (name == "itemheight") {
    // Kept at 8 or more because ItemAtPoint divides by it: "0" gives 8, and a value that does not
    // parse keeps the current height.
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
    // The index is not checked against items_, so it can be set before the items are added;
    // PaintText checks the range before it uses it.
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

// The combo keeps ownership of the item; an index out of range gives null.
ListLabelElement* Combo::GetItemAt(int index) const {
  auto lock = Lock();
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[index].get();
}

void Combo::Add(std::unique_ptr<ListLabelElement> item) {
  auto lock = Lock();
  // The item must not be null. With the combo's manager_ it also locks the same mutex as the
  // combo.
  item->parent_ = this;
  item->manager_ = manager_;
  items_.push_back(std::move(item));
  Invalidate();
}

int Combo::GetCurSel() const {
  auto lock = Lock();
  return selected_;
}

// An index of -1 clears the selection. The result is false just for an index out of range;
// choosing the item that is already selected returns true but sends no notification.
bool Combo::SelectItem(int index, bool takeFocus) {
  int old;
  {
    auto lock = Lock();
    if (index < -1 || index >= static_cast<int>(items_.size())) return false;
    old = selected_;
    selected_ = index;
    Invalidate();
    if (old != index) {
      // Tells accessibility that the old item lost the selection and the new one gained it. The
      // range check skips -1 on either side, and an old index without an item.
      for (int item : {old, index}) {
        if (item >= 0 && item < static_cast<int>(items_.size()))
          detail::AccessibleStateChanged(*items_[item], detail::AccessibleState::Selected,
                                         item == index);
      }
      detail::AccessibleNameChanged(*this);
    }
  }
  // Focus and notification come after the block above has released its lock. The notification
  // carries the new index in wParam and the old one in lParam, so clearing item 3 sends -1
  // converted to unsigned, and 3.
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
  // The highlight starts on the selected item, so Return straight after opening picks that item
  // again.
  hotItem_ = selected_;
  dropScroll_ = 0;
  if (open) {
    // Scroll the selected item into view.
    auto visible = VisibleItems();
    auto at = std::find(visible.begin(), visible.end(), selected_);
    Rect box = DropDownRect();
    // Centres the selected row as far as the ends of the list allow. With rows of 20, an inner
    // height of 100 and ten items, row 5 has top 100, so the scroll is 100 - (100 - 20) / 2 = 60,
    // within the maximum of 200 - 100 = 100.
    if (at != visible.end()) {
      int top = static_cast<int>(at - visible.begin()) * itemHeight_;
      int maxScroll =
          std::max(0, static_cast<int>(visible.size()) * itemHeight_ - (box.height() - 2));
      dropScroll_ = std::clamp(top - (box.height() - 2 - itemHeight_) / 2, 0, maxScroll);
    }
  }
  if (manager_) manager_->SetOpenCombo(open ? this : nullptr);
  Invalidate();
  detail::AccessibleStateChanged(*this, detail::AccessibleState::Expanded, open);
}

// Returns the indexes of the visible items in order, so a position in the result is a row in the
// list. With item 1 of four hidden it gives 0, 2, 3, and row 1 is item 2.
std::vector<int> Combo::VisibleItems() const {
  std::vector<int> visible;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->visible_) visible.push_back(static_cast<int>(i));
  }
  return visible;
}

Rect Combo::DropDownRect() const {
  int count = static_cast<int>(VisibleItems().size());
  // The 2 extra units are the border, one above and one below the rows; an empty list is therefore
  // 2 high.
  int height = std::min(dropHeight_, count * itemHeight_ + 2);
  // Below the combo when it fits, else above it, else as low as it fits.
  Rect bounds =
      manager_ ? manager_->GetPopupBounds() : Rect{0, 0, rect_.right, rect_.bottom + height};
  height = std::min(height, bounds.height());
  int top = rect_.bottom;
  // For a combo from 350 to 374, a list 102 high and bounds from 0 to 400, the lower edge would be
  // 476, so the list goes above, with its top at 350 - 102 = 248.
  if (top + height > bounds.bottom)
    top = rect_.top - height >= bounds.top ? rect_.top - height : bounds.bottom - height;
  return {rect_.left, top, rect_.right, top + height};
}

Rect Combo::GetDropDownRect() const {
  auto lock = Lock();
  return open_ ? DropDownRect() : Rect{};
}

// Scrolls by the least that shows the whole row, and does nothing for a hidden or unknown item.
// With rows of 20 and an inner height of 100, going to row 5 from scroll 0 needs 120 units, so the
// scroll becomes 20.
void Combo::ScrollIntoView(int index) {
  auto visible = VisibleItems();
  auto at = std::find(visible.begin(), visible.end(), index);
  if (at == visible.end()) return;
  int inner = DropDownRect().height() - 2;
  int top = static_cast<int>(at - visible.begin()) * itemHeight_;
  if (top < dropScroll_) dropScroll_ = top;
  if (top + itemHeight_ > dropScroll_ + inner) dropScroll_ = top + itemHeight_ - inner;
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
  // Cuts the row to the area inside the border, so a row scrolled partly out gives just its
  // visible part.
  return item.intersect({box.left + 1, box.top + 1, box.right - 1, box.bottom - 1});
}

int Combo::ItemAtPoint(Point point) const {
  Rect box = DropDownRect();
  if (!box.contains(point.x, point.y)) return -1;
  auto visible = VisibleItems();
  // Undoes the offset that GetItemRect and PaintDropDown apply. With the box at 100, rows of 20
  // and a scroll of 30, y = 115 gives (115 - 100 - 1 + 30) / 20 = 2.
  int row = (point.y - box.top - 1 + dropScroll_) / itemHeight_;
  if (row < 0 || row >= static_cast<int>(visible.size())) return -1;
  return visible[row];
}

void Combo::Activate() { SetDropDownOpen(!IsDropDownOpen()); }

// Visits the combo before its items and stops the whole walk as soon as fn returns false.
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
      // Without a visible selection either arrow key starts at the first visible item. At the ends
      // the index stays the same, so SelectItem sends no notification.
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

// Returns true when the list has used the event, and false when it is closed or a mouse event
// falls outside the box.
bool Combo::HandleDropDownInput(const InputEvent& event) {
  // An index of 0 or more is picked after the switch; a negative value closes the list without
  // changing the selection.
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
        // A release inside the box but not on a row is used up and leaves the list open.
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
          // This has to come before the branches below, since front() needs at least one element.
          if (visible.empty()) return true;
          if (at == visible.end()) {
            hotItem_ = visible.front();
          } else if (event.key == keys::kUp && at != visible.begin()) {
            hotItem_ = *(at - 1);
          } else if (event.key == keys::kDown && at + 1 != visible.end()) {
            hotItem_ = *(at + 1);
          }
          ScrollIntoView(hotItem_);
          Invalidate();
        }
        // Other keys are used up too while the list is open, so they go no further.
        return true;
      }
      default:
        return inside;
    }
  }
  // Closing comes first, and outside the lock taken above, so the list is already closed when
  // SelectItem notifies.
  SetDropDownOpen(false);
  if (choose >= 0) SelectItem(choose);
  return true;
}

// An open list counts as pushed, so the field keeps its pushed picture until the list closes.
const std::string& Combo::StatusImage() const {
  return images_.For(PaintManager::IsEffectivelyEnabled(this), open_ || (pushed_ && hot_), hot_,
                     false);
}

void Combo::PaintStatusImage(cairo_t* cr) {
  const std::string& image = StatusImage();
  if (!image.empty() && DrawImage(cr, image, rect_)) return;
  // Without pictures: a plain field with a small arrow.
  cairo_save(cr);
  // The field is drawn just when no normal picture is named and the background colour has zero
  // alpha, so that it does not cover a background set by the skin. The half-unit offset centres
  // the one-unit line on whole pixels at scale 1.
  if (images_.normal.empty() && !(bkColor_ >> 24)) {
    cairo_rectangle(cr, rect_.left + 0.5, rect_.top + 0.5, rect_.width() - 1, rect_.height() - 1);
    SetSourceColor(cr, 0xFFFFFFFF);
    cairo_fill_preserve(cr);
    SetSourceColor(cr, dropBorderColor_);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  // The arrow sits in the middle of the 24 units that the constructor reserves in textPadding_;
  // both change sides when the layout runs right to left.
  double cx = RightToLeft() ? rect_.left + 12 : rect_.right - 12;
  double cy = (rect_.top + rect_.bottom) / 2.0;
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
  // Clips to the area inside the border, so rows scrolled partly out do not paint over it.
  cairo_rectangle(cr, box.left + 1, box.top + 1, box.width() - 2, box.height() - 2);
  cairo_clip(cr);
  TextStyle style = MakeTextStyle();
  if (itemTextColor_) style.color = itemTextColor_;
  style.align = RightToLeft() ? HAlign::Right : HAlign::Left;
  const Edges itemPadding = StartToEnd(itemTextPadding_);
  style.wrap = false;
  style.ellipsis = true;
  int row = 0;
  for (int index : VisibleItems()) {
    int top = box.top + 1 + row++ * itemHeight_ - dropScroll_;
    Rect item{box.left + 1, top, box.right - 1, top + itemHeight_};
    // The highlight wins over the selection colour when both fall on one item. The row counter
    // runs over visible items, while index points into items_.
    Color bk = index == hotItem_ ? itemHotBkColor_ : index == selected_ ? itemSelectedBkColor_ : 0;
    if (bk >> 24) {
      SetSourceColor(cr, bk);
      cairo_rectangle(cr, item.left, item.top, item.width(), item.height());
      cairo_fill(cr);
    }
    Rect textRect{item.left + itemPadding.left, item.top + itemPadding.top,
                  item.right - itemPadding.right, item.bottom - itemPadding.bottom};
    DrawText(cr, textRect, items_[index]->text_, style);
  }
  cairo_restore(cr);
}

}  // namespace uikit
