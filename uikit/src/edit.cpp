#include "uikit/control.h"

#include <cairo.h>

#include <algorithm>

#include "attributes.h"
#include "drawing.h"
#include "uikit/paint_manager.h"

namespace uikit {

using detail::ParseBool;
using detail::ParseInt;
using detail::SetColor;
using detail::SetSourceColor;

namespace {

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

}  // namespace uikit
