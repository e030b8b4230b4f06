/*
 * Implements a one-line text field over a UTF-8 byte string. The caret and the anchor are byte
 * offsets into it, and the selection is whatever lies between them, so equal offsets mean no
 * selection. HandleInput turns text, mouse and key events into edits or moves of these offsets,
 * and PaintText derives the scroll position from them at paint time. The offsets may no longer fit
 * the text when they are used, so code that edits or draws calls ClampOffsets first. ClampOffsets,
 * DeleteSelection and PaintText take no lock themselves, while "textchanged" goes out after the
 * editing method has released its own.
 */
#include "uikit/control.h"

#include <cairo.h>

#include <glib.h>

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

// UTF-8 continuation bytes have the bit pattern 10xxxxxx, so stepping back over them lands on the
// byte that starts a character. In "aé" (bytes 61 C3 A9), offset 3 passes A9 at 2 and stops at 1.
std::size_t PreviousCharacter(const std::string& text, std::size_t offset) {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

// At or past the end the text's size comes back, so callers can step without a check of their own.
// In "aé" offset 1 goes to 3, over the continuation byte at 2.
std::size_t NextCharacter(const std::string& text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  ++offset;
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
    ++offset;
  return offset;
}

// The offsets are unsigned, so subtracting the larger from the smaller would wrap round to a huge
// number.
std::size_t Distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// Counts the bytes that start a character, so "aé" is 2 although it takes 3 bytes. The maxchar
// limit is measured this way, not in bytes.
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
    // An unreadable value gives 255; a negative one becomes 0, which leaves no room for any
    // insertion.
    maxChars_ = static_cast<std::size_t>(std::max(0, ParseInt(value).value_or(255)));
  } else if (name == "caretcolor") {
    SetColor(caretColor_, value);
  } else if (name == "selectedbkcolor") {
    SetColor(selectionColor_, value);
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

// The caret ends up at the end and the anchor at the start, so a following Shift+Left shortens the
// selection from its right side.
void Edit::SelectAll() {
  {
    auto lock = Lock();
    anchor_ = 0;
    caret_ = text_.size();
  }
  Invalidate();
}

std::size_t Edit::GetCaretOffset() const {
  auto lock = Lock();
  return caret_;
}

// Being const, it cannot repair the offsets, so it limits both ends to the text's size here. With
// offsets 2 and 9 in a text of 5 bytes it returns bytes 2 to 5, and substr never gets a start
// beyond the end.
std::string Edit::GetSelectedText() const {
  auto lock = Lock();
  std::size_t from = std::min({anchor_, caret_, text_.size()});
  std::size_t to = std::min(std::max(anchor_, caret_), text_.size());
  return text_.substr(from, to - from);
}

// Pulls both offsets back into the text and then to the start of the character they fall in:
// offset 2 in "aé" becomes 1. An offset equal to the size is a valid place, after the last
// character.
void Edit::ClampOffsets() {
  auto boundary = [this](std::size_t offset) {
    offset = std::min(offset, text_.size());
    while (offset > 0 && offset < text_.size() &&
           (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80)
      --offset;
    return offset;
  };
  caret_ = boundary(caret_);
  anchor_ = boundary(anchor_);
}

// Returns false when nothing is selected, which lets the Backspace and Delete keys go on to remove
// a single character. It neither checks readOnly_ nor notifies; the callers do both.
bool Edit::DeleteSelection() {
  ClampOffsets();
  if (caret_ == anchor_) return false;
  std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  text_.erase(from, to - from);
  caret_ = anchor_ = from;
  return true;
}

void Edit::InsertText(std::string_view text) {
  {
    auto lock = Lock();
    if (readOnly_) return;
    std::string clean;
    for (char c : text) {
      // The field has one line, so line breaks and tabs are dropped rather than replaced: "a\r\nb"
      // becomes "ab".
      if (c != '\r' && c != '\n' && c != '\t') clean += c;
    }
    // Stepping by characters relies on valid UTF-8, so bad bytes are replaced before the text is
    // counted or stored. The repaired string is a GLib allocation and is freed here.
    if (!g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) {
      gchar* valid = g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size()));
      clean = valid;
      g_free(valid);
    }
    ClampOffsets();
    std::size_t selected = CharacterCount(
        std::string_view(text_).substr(std::min(anchor_, caret_), Distance(anchor_, caret_)));
    // The selected characters are about to be replaced, so they do not count against the limit.
    // With maxchar 5, "hello" and two letters selected, kept is 3 and room is 2.
    std::size_t kept = CharacterCount(text_) - selected;
    std::size_t room = maxChars_ > kept ? maxChars_ - kept : 0;
    std::size_t cut = 0;
    // Advances by whole characters, so the cut never splits one: with room for 1, "éa" is cut
    // after 2 bytes.
    for (std::size_t taken = 0; cut < clean.size() && taken < room; ++taken) {
      cut = NextCharacter(clean, cut);
    }
    clean.resize(cut);
    // This return comes before DeleteSelection, so an insertion that leaves nothing to add does
    // not erase the selected text.
    if (clean.empty()) return;
    DeleteSelection();
    text_.insert(caret_, clean);
    caret_ += clean.size();
    anchor_ = caret_;
    Invalidate();
  }
  Notify("textchanged");
}

// Measuring, hit testing and drawing share this style, which keeps the caret on the glyphs it
// belongs to. Markup is off so that typed tags stay plain text, and with left alignment and no
// wrapping scroll_ is the one horizontal shift to account for.
TextStyle Edit::EditStyle() const {
  TextStyle style = MakeTextStyle();
  style.markup = false;
  style.wrap = false;
  style.ellipsis = false;
  style.align = HAlign::Left;
  style.rightToLeft = false;  // a folder's path reads left to right in any window
  return style;
}

std::size_t Edit::IndexAtX(int x) const {
  // Converts a window position to one in the unscrolled text: x 15 with the text area at 10 and
  // scroll_ at 30 is pixel 35 of the text.
  return TextIndexAt(text_, EditStyle(), x - TextRect().left + scroll_);
}

// Grows both ways over letters, digits and underscores: in "foo_bar baz", offset 2 selects bytes 0
// to 7, and offset 7 just the space. At the end of the text the selection is empty. The offset
// must be a character boundary.
void Edit::SelectWordAt(std::size_t offset) {
  auto isWord = [this](std::size_t at) {
    gunichar c = g_utf8_get_char_validated(text_.data() + at, text_.size() - at);
    // GLib returns these two values for invalid and for incomplete sequences; neither counts as
    // part of a word.
    return c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) &&
           (g_unichar_isalnum(c) || c == '_');
  };
  std::size_t from = offset, to = offset;
  if (to < text_.size() && isWord(to)) {
    while (from > 0 && isWord(PreviousCharacter(text_, from)))
      from = PreviousCharacter(text_, from);
    while (to < text_.size() && isWord(to)) to = NextCharacter(text_, to);
  } else if (to < text_.size()) {
    to = NextCharacter(text_, to);  // a lone separator
  }
  anchor_ = from;
  caret_ = to;
}

// InsertText, IsReadOnly, GetSelectedText and SelectAll lock for themselves, so those cases are
// dealt with before this method takes the lock for the remaining keys.
void Edit::HandleInput(const InputEvent& event) {
  if (event.kind == InputKind::Text) {
    InsertText(event.text);
    return;
  }
  if (event.kind == InputKind::ButtonDown || event.kind == InputKind::MouseMove ||
      event.kind == InputKind::ButtonUp) {
    if (event.button != 1) return;
    auto lock = Lock();
    ClampOffsets();
    if (event.kind == InputKind::ButtonUp) {
      selecting_ = false;
      return;
    }
    if (event.kind == InputKind::MouseMove && !selecting_) return;
    std::size_t at = IndexAtX(event.point.x);
    if (event.kind == InputKind::ButtonDown) {
      selecting_ = true;
      if (event.clicks >= 2) {
        SelectWordAt(at);
        // Ends the drag, so that a small movement after a double click does not pull the caret
        // away from the end of the word.
        selecting_ = false;
      } else {
        caret_ = at;
        // With Shift held the anchor stays, so the click extends the selection from where it
        // began.
        if (!(event.modifiers & keys::kShiftMask)) anchor_ = at;
      }
    } else {
      caret_ = at;
    }
    Invalidate();
    return;
  }
  if (event.kind != InputKind::KeyDown) return;
  bool control = event.modifiers & keys::kControlMask;
  bool shift = event.modifiers & keys::kShiftMask;
  // Setting bit 0x20 maps an upper-case ASCII letter to its lower-case one: 0x56 (V) becomes 0x76
  // (v).
  unsigned letter = event.key | 0x20;  // a control letter with or without Shift
  if (control && letter == keys::kLowerV) {
    if (manager_ && !IsReadOnly()) manager_->RequestPaste(this);
    return;
  }
  if (control && letter == keys::kLowerC) {
    std::string selected = GetSelectedText();
    if (manager_ && !selected.empty()) manager_->CopyToClipboard(selected);
    return;
  }
  if (control && letter == keys::kLowerA) {
    SelectAll();
    return;
  }
  bool changed = false;
  {
    auto lock = Lock();
    ClampOffsets();
    bool hasSelection = caret_ != anchor_;
    std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    switch (event.key) {
      case keys::kLeft:
        // Without Shift an arrow key first collapses a selection to the side it points to: with
        // bytes 2 to 5 selected, Left goes to 2 and Right to 5.
        caret_ = hasSelection && !shift ? from : PreviousCharacter(text_, caret_);
        break;
      case keys::kRight:
        caret_ = hasSelection && !shift ? to : NextCharacter(text_, caret_);
        break;
      case keys::kHome:
        caret_ = 0;
        break;
      case keys::kEnd:
        caret_ = text_.size();
        break;
      case keys::kBackSpace:
      case keys::kDelete:
        if (readOnly_) break;
        if (DeleteSelection()) {
          changed = true;
        } else if (event.key == keys::kBackSpace && caret_ > 0) {
          std::size_t previous = PreviousCharacter(text_, caret_);
          text_.erase(previous, caret_ - previous);
          caret_ = previous;
          changed = true;
        } else if (event.key == keys::kDelete && caret_ < text_.size()) {
          text_.erase(caret_, NextCharacter(text_, caret_) - caret_);
          changed = true;
        }
        // Shift must not keep the old anchor after a deletion, since that would select text next
        // to the gap or point past the end.
        shift = false;
        break;
      default:
        return;
    }
    if (!shift) anchor_ = caret_;
    Invalidate();
  }
  if (changed) Notify("textchanged");
}

void Edit::PaintText(cairo_t* cr) {
  Rect area = TextRect();
  TextStyle style = EditStyle();
  ClampOffsets();
  int caretX = MeasureText(std::string_view(text_).substr(0, caret_), style, 0).cx;
  int textWidth = MeasureText(text_, style, 0).cx;
  // Keep the caret in view: scroll only as far as needed, and back when the text shrinks.
  int leastScroll = std::max(0, caretX - std::max(0, area.width() - 2));
  // With the caret at pixel 250 in an area 100 wide, leastScroll is 152, so a scroll_ of 0 becomes
  // 152 and one of 300 becomes 250. The 2 pixels held back leave space for the caret.
  scroll_ = std::clamp(scroll_, leastScroll, std::max(leastScroll, caretX));
  scroll_ = std::min(scroll_, std::max(0, textWidth - (area.width() - 2)));
  // A text shorter than the field ends at its right edge in a right-to-left window.
  if (RightToLeft() && textWidth < area.width() - 2) scroll_ = textWidth - (area.width() - 2);
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
  cairo_clip(cr);
  int height = style.font.size + 6;
  int top = (area.top + area.bottom - height) / 2;
  bool focused = IsFocused();
  // The highlight is filled before the text is drawn, so the letters stay on top of it.
  if (focused && caret_ != anchor_) {
    int anchorX = MeasureText(std::string_view(text_).substr(0, anchor_), style, 0).cx;
    int left = std::min(anchorX, caretX), right = std::max(anchorX, caretX);
    SetSourceColor(cr, selectionColor_);
    cairo_rectangle(cr, area.left + left - scroll_, top, right - left, height);
    cairo_fill(cr);
  }
  Rect shifted = area;
  shifted.left -= scroll_;
  // The rectangle has to span the whole text, not just the visible part; the clip set above cuts
  // off the rest. An area from 10 to 110 with scroll_ 30 and text 200 wide becomes -20 to 181.
  shifted.right = std::max(shifted.right, shifted.left + textWidth + 1);
  DrawText(cr, shifted, text_, style);
  if (focused && !readOnly_) {
    SetSourceColor(cr, caretColor_);
    cairo_rectangle(cr, area.left + caretX - scroll_, top, 1, height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace uikit
