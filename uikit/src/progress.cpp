#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "accessibility.h"
#include "attributes.h"
#include "drawing.h"
#include "uikit/paint_manager.h"

namespace uikit {

using detail::ParseInt;
using detail::RoundedRectangle;
using detail::SetColor;
using detail::SetSourceColor;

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
  detail::AccessibleValueChanged(*this, value);
}

void Progress::SetForeImage(std::string_view image) {
  auto lock = Lock();
  foreImage_ = image;
  Invalidate();
}

const std::string& Progress::StatusImage() const {
  return value_ > min_ ? foreImage_ : Control::StatusImage();
}

void Progress::PaintStatusImage(cairo_t* cr) {
  if (max_ <= min_) return;
  double fraction = std::clamp(double(value_ - min_) / (max_ - min_), 0.0, 1.0);
  int width = static_cast<int>(std::lround(rect_.width() * fraction));
  if (width <= 0) return;
  // Filled from the start of the line: from the right in a right-to-left window.
  Rect fore = MirroredIn({rect_.left, rect_.top, rect_.left + width, rect_.bottom}, rect_);
  cairo_save(cr);
  cairo_rectangle(cr, fore.left, fore.top, fore.width(), fore.height());
  cairo_clip(cr);
  if (foreColor_ >> 24) {
    RoundedRectangle(cr, rect_, borderRound_);
    SetSourceColor(cr, foreColor_);
    cairo_fill(cr);
  }
  if (!StatusImage().empty()) DrawImage(cr, StatusImage(), rect_);
  cairo_restore(cr);
}

}  // namespace uikit
