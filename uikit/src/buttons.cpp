/*
 * Implements a push button and the selectable option built on it. A release of the pointer button
 * goes through HandleInput() to Activate(), which raises "click" and, for an option, also changes
 * the selection. Painting goes the other way: it reads the enabled, pushed, hot and selected state
 * and picks a fill, a picture and a text colour from it. State is changed under Lock(), and the
 * notifications are raised after that lock is released.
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
using detail::RoundedRectangle;
using detail::SetColor;
using detail::SetSourceColor;

// ---------------------------------------------------------------------------------------------
// Button

Button::Button() { align_ = HAlign::Center; }

bool Button::SetAttribute(std::string_view name, std::string_view value) {
  auto lock = Lock();
  // The picture set gets the first look at a name, then the colours; what neither knows goes up to
  // Label, whose result tells whether it was accepted.
  if (images_.SetAttribute(name, value)) {
    return true;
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

// Only stores the description; StatusImage() chooses among the pictures at paint time, hence the
// repaint request. The other three setters work alike.
void Button::SetNormalImage(std::string_view image) {
  auto lock = Lock();
  images_.normal = image;
  Invalidate();
}

void Button::SetHotImage(std::string_view image) {
  auto lock = Lock();
  images_.hot = image;
  Invalidate();
}

void Button::SetPushedImage(std::string_view image) {
  auto lock = Lock();
  images_.pushed = image;
  Invalidate();
}

void Button::SetDisabledImage(std::string_view image) {
  auto lock = Lock();
  images_.disabled = image;
  Invalidate();
}

void Button::Activate() { Notify("click"); }

void Button::HandleInput(const InputEvent& event) {
  if (event.kind != InputKind::ButtonUp || event.button != 1) return;
  // Decided under the lock but acted on after it, so that click handlers do not run inside this
  // scope's lock.
  bool inside;
  {
    auto lock = Lock();
    inside =
        rect_.contains(event.point.x, event.point.y) && PaintManager::IsEffectivelyEnabled(this);
  }
  if (inside) Activate();
}

bool Button::IsInteractiveAt(Point) const { return true; }

const std::string& Button::StatusImage() const {
  // A press counts only while the pointer is also over the button, the same condition the fill
  // below uses.
  return images_.For(PaintManager::IsEffectivelyEnabled(this), pushed_ && hot_, hot_, IsFocused());
}

void Button::PaintStatusImage(cairo_t* cr) {
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  // Zero means no colour is set. A pushed button without a pushed colour falls through to the hot
  // colour, and a disabled one gets no fill at all.
  Color bk = !enabled                            ? 0
             : pushed_ && hot_ && pushedBkColor_ ? pushedBkColor_
             : hot_ && hotBkColor_               ? hotBkColor_
                                                 : 0;
  if (bk) {
    // Saving and restoring keeps the source colour from leaking into later drawing; the path is
    // not part of that saved state, but cairo_fill() clears it.
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, bk);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  const std::string& image = StatusImage();
  if (!image.empty()) DrawImage(cr, image, rect_);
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
    // Sets the flag alone; clearing the rest of the group and notifying belong to Selected().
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
    // Button::SetAttribute() takes the lock again while it is held here, so Lock() has to allow
    // nesting on one thread.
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

// Selecting a grouped option clears the flag of the other options with the same group name under
// the manager's root; without a group, a manager or a root, only this option changes. Deselecting
// leaves the others alone, so a group can end up with none selected.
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
    // Selecting an option of a group notifies even if it was selected already; an ungrouped one
    // notifies only on a real change. The accessibility event below depends on the change alone,
    // not on notify.
    raise = notify && (changed || (selected && !group_.empty()));
    Invalidate();
    if (changed) detail::AccessibleStateChanged(*this, detail::AccessibleState::Checked, selected);
  }
  if (raise) Notify("selectchanged");
}

// An option in a group can only be switched on by a click, while an ungrouped one toggles. "click"
// is raised before the selection changes, "selectchanged" after it.
void Option::Activate() {
  Notify("click");
  if (!GetGroup().empty()) {
    Selected(true);
  } else {
    Selected(!IsSelected());
  }
}

const std::string& Option::StatusImage() const {
  if (!selected_) return Button::StatusImage();
  bool enabled = PaintManager::IsEffectivelyEnabled(this);
  // Falls back step by step: the picture for the state, then the plain selected one, then the
  // normal one. A pushed option without a pushed picture still tries the hot one.
  const std::string* image = &selectedImage_;
  if (!enabled && !selectedDisabledImage_.empty()) {
    image = &selectedDisabledImage_;
  } else if (enabled && pushed_ && hot_ && !selectedPushedImage_.empty()) {
    image = &selectedPushedImage_;
  } else if (enabled && hot_ && !selectedHotImage_.empty()) {
    image = &selectedHotImage_;
  }
  return image->empty() ? images_.normal : *image;
}

void Option::PaintStatusImage(cairo_t* cr) {
  if (!selected_) {
    Button::PaintStatusImage(cr);
    return;
  }
  // Tests the top byte, so a colour such as 0x00FF0000 paints no fill. The hot and pushed colours
  // of Button are not used while selected.
  if (selectedBkColor_ >> 24) {
    cairo_save(cr);
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, selectedBkColor_);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  const std::string& image = StatusImage();
  if (!image.empty()) DrawImage(cr, image, rect_);
}

void Option::PaintText(cairo_t* cr) {
  if (selected_ && selectedTextColor_ && PaintManager::IsEffectivelyEnabled(this)) {
    // The base class draws with textColor_, so the selected colour is swapped in for that one call
    // and the configured colour put back.
    Color saved = textColor_;
    textColor_ = selectedTextColor_;
    Button::PaintText(cr);
    textColor_ = saved;
    return;
  }
  Button::PaintText(cr);
}

}  // namespace uikit
