/*
 * Finds the link under a click, or by its number, in a label's marked-up text and reports it as a
 * "link" notification. The hit is worked out under the lock and NotifyLink is called once that is
 * released. The constructors at the end give the multi-line text controls their defaults.
 */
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
    // The style holds just a pointer to this local map, so the map has to live until the hit test
    // is done.
    style.fonts = &fonts;
    hit = HitTestLink(TextRect(), text_, style, event.point);
  }
  NotifyLink(hit, event.point);
}

// Activates a link without a mouse, by its position in the order Links returns. An index out of
// range does nothing.
void Label::ActivateLink(int index) {
  LinkHit hit;
  Point middle;
  {
    auto lock = Lock();
    const ParsedMarkup parsed = ParseMarkup(text_);
    const std::vector<MarkupSpan> links = Links(parsed);
    if (!showHtml_ || index < 0 || index >= static_cast<int>(links.size())) return;
    // A link's begin and end count in the parsed text, without tags, so its words must not be cut
    // from text_.
    hit = {index, links[index].target,
           parsed.text.substr(links[index].begin, links[index].end - links[index].begin)};
    // There is no click position, so the middle of the control stands in for it.
    middle = {(rect_.left + rect_.right) / 2, (rect_.top + rect_.bottom) / 2};
  }
  NotifyLink(hit, middle);
}

// A negative index means that the point met no link; HandleInput relies on this check.
void Label::NotifyLink(const LinkHit& hit, Point point) {
  if (hit.index < 0 || !manager_) return;
  Notification notification;
  notification.type = "link";
  notification.sender = this;
  notification.wParam = static_cast<std::uintptr_t>(hit.index);
  notification.point = point;
  notification.linkTarget = hit.target;
  notification.linkText = hit.text;
  manager_->SendNotify(std::move(notification));
}

// Uses the same hit test as HandleInput, so a point counts as interactive exactly where a click
// would find a link.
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
