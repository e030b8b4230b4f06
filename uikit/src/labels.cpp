#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>

#include "uikit/paint_manager.h"

namespace uikit {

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

}  // namespace uikit
