/*
 * Shows a text with an OK button in a modal window whose controls are built in code.
 * ShowPlainMessageBox() creates the window, centres it and returns what ShowModal() gives.
 * BuildLayout() measures the text before it creates any control, because the window's size is
 * worked out from that. The button, the default keys and the close command all end in Close(1).
 */
#include "uikit/message_box.h"

#include <algorithm>

#include "uikit/window.h"

namespace uikit {
namespace {

constexpr int kMargin = 20;
constexpr int kGap = 16;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
constexpr int kMinTextWidth = 200;
constexpr int kMaxTextWidth = 420;
constexpr Color kBackground = 0xFFF5F6F8;

class PlainMessageBox final : public WindowImplBase {
 public:
  explicit PlainMessageBox(std::string text) : text_(std::move(text)) {}

 protected:
  std::string GetWindowClassName() const override { return kPlainMessageBoxClass; }
  std::string GetSkinFile() override { return ""; }

  bool BuildLayout(std::string*) override {
    FontSpec font;
    font.family = "Sans";
    font.size = 13;
    TextStyle style;
    style.font = font;
    style.wrap = true;
    // As wide as the text's longest line needs, within limits; as tall as its wrapped lines.
    int width = std::clamp(MeasureText(text_, style, 0).cx + 1, kMinTextWidth, kMaxTextWidth);
    // Measured again at the final width, because a text cut down to 420 wraps into more lines. The
    // lower limit is 13 * 1.5, cut to 19, so an empty text still leaves room for a line.
    int height = std::max(MeasureText(text_, style, width).cy, static_cast<int>(font.size * 1.5));

    auto root = std::make_unique<VerticalLayout>();
    root->SetAttribute("name", "root");
    root->SetBkColor(kBackground);
    root->SetAttribute("bordercolor", "#FF9AA0A8");
    root->SetAttribute("bordersize", "1");
    // The bottom inset is 4 less than the others; the window height further down has to subtract
    // the same 4.
    root->SetAttribute("inset", Edges(kMargin, kMargin, kMargin, kMargin - 4));
    root->SetAttribute("childpadding", std::to_string(kGap));
    auto message = std::make_unique<Text>();
    message->SetAttribute("name", "message");
    message->SetText(text_);
    message->SetFixedHeight(height);
    root->Add(std::move(message));
    auto row = std::make_unique<HorizontalLayout>();
    row->SetFixedHeight(kButtonHeight);
    row->Add(std::make_unique<Control>());
    auto ok = std::make_unique<Button>();
    ok->SetAttribute("name", "ok");
    ok->SetText("OK");
    ok->SetFixedWidth(kButtonWidth);
    ok->SetBkColor(0xFFFFFFFF);
    ok->SetAttribute("bordercolor", "#FF9AA0A8");
    ok->SetAttribute("bordersize", "1");
    ok->SetAttribute("hotbkcolor", "#FFE5F0FB");
    ok->SetAttribute("pushedbkcolor", "#FFCCE0F6");
    ok->SetTextColor(0xFF202020);
    row->Add(std::move(ok));
    row->Add(std::make_unique<Control>());
    root->Add(std::move(row));

    WindowAttributes attributes;
    // Adds up the insets, gap and fixed heights set above, so a change there must be repeated
    // here. A text area of 200 by 19 gives a window of 240 by 20 + 19 + 16 + 28 + 16 = 99.
    attributes.size = {width + 2 * kMargin, kMargin + height + kGap + kButtonHeight + kMargin - 4};
    attributes.caption = {0, 0, 0, attributes.size.cy};  // dragged anywhere but the button
    attributes.defaultTextColor = 0xFF202020;
    // Font 0 is the very font the text was measured with; another one would make the computed
    // sizes wrong.
    GetPaintManager().SetLayout(std::move(root), attributes, {{0, font}});
    return true;
  }

  void InitWindow() override {
    SetAccessibleWindow(AccessibleWindowRole::Alert, text_);
    // Relies on the name BuildLayout() gave the button, as does OnClick().
    FindControl("ok")->SetFocus();
  }

  void OnClick(Notification& notification) override {
    if (notification.sender && notification.sender->GetName() == "ok") Close(1);
  }
  bool ResponseDefaultKeyEvent(unsigned) override {
    Close(1);  // Enter and Escape both confirm: there is nothing else to choose
    return true;
  }
  LRESULT OnSysCommand(unsigned, std::uintptr_t command, std::intptr_t, bool& handled) override {
    // Other system commands are left unhandled.
    handled = command == SC_CLOSE;
    if (handled) Close(1);
    return 0;
  }

 private:
  static std::string Edges(int left, int top, int right, int bottom) {
    return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
           std::to_string(bottom);
  }

  std::string text_;
};

}  // namespace

// Returns 0 if the window cannot be created, otherwise the code the modal loop ended with. The box
// lives on this stack frame, which lasts until that loop is over.
int ShowPlainMessageBox(const std::string& text) {
  PlainMessageBox box(text);
  if (!box.Create(0, "")) return 0;
  box.CenterWindow();
  return box.ShowModal();
}

int ShowPlainMessageBox(const std::wstring& text) {
  return ShowPlainMessageBox(Utf8FromWide(text));
}

}  // namespace uikit
