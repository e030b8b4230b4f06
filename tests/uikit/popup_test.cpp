// Popups of a window without a display: the combo's list in a window of its own that may
// reach outside its owner, tooltips after a hover delay, the shape of round corners, and a window
// at twice the scale.
#include <gtest/gtest.h>

#include "test_window.h"
#include "uikit_test_util.h"

namespace {

using Kind = uikit::WindowImplBase::PopupKind;
using uikit_test::TestWindow;

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
    ASSERT_TRUE(window.Create(0, "Test"));
    window.MoveWindow(100, 50);
    window.ShowWindow();
    uikit::PumpMessages();
    combo = window.GetPaintManager().Find<uikit::Combo>("language_combox");
  }
  void Inject(uikit::InputKind kind, uikit::Point point, unsigned key = 0) {
    uikit::InputEvent e;
    e.kind = kind;
    e.point = point;
    e.key = key;
    window.InjectInput(e);
    uikit::PumpMessages();
  }
  void ClickAt(uikit::Point point) {
    Inject(uikit::InputKind::MouseMove, point);
    Inject(uikit::InputKind::ButtonDown, point);
    Inject(uikit::InputKind::ButtonUp, point);
  }
  void Key(unsigned key) { Inject(uikit::InputKind::KeyDown, {}, key); }

  TestWindow window;
  uikit::Combo* combo = nullptr;
};

TEST_F(PopupTest, ComboListIsAPopupBelowTheComboThatMayLeaveTheWindow) {
  // The window is too short for the list below the combo: a popup goes below it anyway.
  window.ResizeClient(400, 200);
  uikit::PumpMessages();
  uikit::Rect field = combo->GetPos();
  ClickAt(uikit_test::CenterOf(combo));
  ASSERT_TRUE(combo->IsDropDownOpen());
  uikit::Rect popup = window.GetPopupRect(Kind::DropDown);
  uikit::Rect owner = window.GetWindowRect();
  EXPECT_EQ(popup.left, owner.left + field.left);
  EXPECT_EQ(popup.top, owner.top + field.bottom);
  EXPECT_EQ(popup.width(), field.width());
  EXPECT_GT(popup.bottom, owner.bottom);
  // The list is drawn in the popup, not into the window.
  auto list = window.CapturePopup(Kind::DropDown);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->width(), popup.width());
  const uikit::Color markedItem = 0xFFE8F0FB;  // the selected item, marked when the list opens
  EXPECT_EQ(list->PixelAt(list->width() / 2, 2), markedItem);
  EXPECT_NE(window.Capture()->PixelAt(field.left + field.width() / 2, field.bottom + 2),
            markedItem);

  // A click on an item (it arrives in window coordinates) picks it and closes the popup.
  uikit::Rect item = combo->GetItemRect(4);
  ClickAt({item.left + 10, item.top + 5});
  EXPECT_EQ(combo->GetCurSel(), 4);
  EXPECT_TRUE(window.GetPopupRect(Kind::DropDown).empty());
  EXPECT_FALSE(window.CapturePopup(Kind::DropDown));
}

TEST_F(PopupTest, ComboListAnswersKeysAndClosesOnEscapeOrAPressElsewhere) {
  ClickAt(uikit_test::CenterOf(combo));
  Key(uikit::keys::kDown);  // skips the hidden item 1
  Key(uikit::keys::kDown);
  Key(uikit::keys::kReturn);
  EXPECT_EQ(combo->GetCurSel(), 3);
  EXPECT_TRUE(window.GetPopupRect(Kind::DropDown).empty());

  ClickAt(uikit_test::CenterOf(combo));
  ASSERT_FALSE(window.GetPopupRect(Kind::DropDown).empty());
  Key(uikit::keys::kUp);
  Key(uikit::keys::kEscape);
  EXPECT_EQ(combo->GetCurSel(), 3);
  EXPECT_TRUE(window.GetPopupRect(Kind::DropDown).empty());

  ClickAt(uikit_test::CenterOf(combo));
  ASSERT_FALSE(window.GetPopupRect(Kind::DropDown).empty());
  Inject(uikit::InputKind::ButtonDown, {-50, -20});  // outside every window of ours
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_TRUE(window.GetPopupRect(Kind::DropDown).empty());
  EXPECT_EQ(combo->GetCurSel(), 3);
  // Neither key reached the window's default key hook while the list took them.
  auto events = window.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "key:27"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "key:13"), 0);
}

TEST_F(PopupTest, ToolTipShowsAfterTheHoverDelayBelowThePointer) {
  auto* button = window.FindControl("ok_btn");
  button->SetToolTip("Starts the installation");
  uikit::Point over = uikit_test::CenterOf(button);
  window.SetToolTipDelay(60000);
  Inject(uikit::InputKind::MouseMove, over);
  EXPECT_EQ(window.GetToolTipText(), "");  // not before the delay

  window.SetToolTipDelay(30);
  Inject(uikit::InputKind::MouseMove, uikit_test::CenterOf(window.FindControl("title")));
  Inject(uikit::InputKind::MouseMove, over);
  ASSERT_TRUE(uikit_test::WaitFor([&] {
    uikit::PumpMessages();
    return window.GetToolTipText() == "Starts the installation";
  }));
  uikit::Rect tip = window.GetPopupRect(Kind::ToolTip);
  uikit::Point screen = window.ClientToScreen(over);
  EXPECT_EQ(tip.top, screen.y + 20);
  EXPECT_EQ(tip.left, screen.x);
  EXPECT_GT(tip.width(), 40);

  // A press puts it away, and it stays away while the pointer rests on the same control.
  Inject(uikit::InputKind::ButtonDown, over);
  Inject(uikit::InputKind::ButtonUp, over);
  EXPECT_EQ(window.GetToolTipText(), "");
  EXPECT_TRUE(window.GetPopupRect(Kind::ToolTip).empty());
  Inject(uikit::InputKind::MouseMove, {over.x + 1, over.y});
  EXPECT_FALSE(uikit_test::WaitFor(
      [&] {
        uikit::PumpMessages();
        return !window.GetToolTipText().empty();
      },
      std::chrono::milliseconds(200)));
}

TEST_F(PopupTest, RoundCornersShapeTheWindow) {
  auto shape = window.GetShape();  // main.xml: roundcorner="10,10"
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width(), 400);
  EXPECT_EQ(shape->PixelAt(0, 0) >> 24, 0u);
  EXPECT_EQ(shape->PixelAt(399, 299) >> 24, 0u);
  EXPECT_EQ(shape->PixelAt(5, 0) >> 24, 255u);
  EXPECT_EQ(shape->PixelAt(200, 150) >> 24, 255u);
  window.ResizeClient(300, 120);
  EXPECT_EQ(window.GetShape()->height(), 120);
  EXPECT_EQ(window.GetShape()->PixelAt(299, 119) >> 24, 0u);

  TestWindow square("UIKIT_SQUARE_Frame", "square.xml");
  ASSERT_TRUE(square.Create(0, "Square"));
  EXPECT_FALSE(square.GetShape());
}

}  // namespace

namespace {

// The outline the X server cuts the window to is the one its painting clips to (antialiased
// there, so only pixels the edge crosses may disagree), at any size and scale.
TEST(RoundCornerWindow, OutlineIsThePaintedCorners) {
  uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
  for (const char* scale : {"1", "2"}) {
    setenv("GDK_SCALE", scale, 1);
    TestWindow window("UIKIT_CORNERS_Frame", "corners.xml");  // roundcorner 20,20, transparent
    ASSERT_TRUE(window.Create(0, "Corners"));
    unsetenv("GDK_SCALE");
    for (const uikit::Size size : {uikit::Size{64, 40}, {7, 5}, {400, 300}, {33, 90}}) {
      SCOPED_TRACE("scale " + std::string(scale) + ", " + std::to_string(size.cx) + " x " +
                   std::to_string(size.cy));
      window.ResizeClient(size.cx, size.cy);
      auto shape = window.GetShape();
      auto painted = window.Capture();
      ASSERT_TRUE(shape && painted);
      ASSERT_EQ(shape->width(), painted->width());
      ASSERT_EQ(shape->height(), painted->height());
      int disagreeing = 0;
      for (int y = 0; y < shape->height(); ++y) {
        for (int x = 0; x < shape->width(); ++x) {
          const bool inside = shape->PixelAt(x, y) >> 24 == 255;
          const unsigned alpha = painted->PixelAt(x, y) >> 24;
          EXPECT_TRUE((shape->PixelAt(x, y) >> 24) == 0 || inside);
          const bool edge = alpha > 24 && alpha < 231;
          if (!edge && inside != (alpha >= 128)) ++disagreeing;
        }
      }
      EXPECT_EQ(disagreeing, 0);
    }
  }
}

TEST(HighDensityWindow, ScreenInPixelsLayoutAndInputInUnits) {
  uikit::SetDisplayMode(uikit::DisplayMode::Offscreen);
  setenv("GDK_SCALE", "2", 1);
  TestWindow window;
  ASSERT_TRUE(window.Create(0, "Test"));
  unsetenv("GDK_SCALE");
  window.MoveWindow(100, 50);
  window.ShowWindow();
  uikit::PumpMessages();
  const uikit::Size layout = window.GetPaintManager().GetClientSize();
  EXPECT_EQ(window.GetScale(), 2);
  EXPECT_EQ(window.GetWindowRect(),
            (uikit::Rect{100, 50, 100 + 2 * layout.cx, 50 + 2 * layout.cy}));
  EXPECT_EQ(window.Capture()->width(), 2 * layout.cx);
  EXPECT_EQ(window.ClientToScreen({10, 20}).x, 120);
  EXPECT_EQ(window.ClientToScreen({10, 20}).y, 90);
  // A click at the combo's place in layout units opens its list, twice as large on the screen.
  auto* combo = window.GetPaintManager().Find<uikit::Combo>("language_combox");
  const uikit::Rect field = combo->GetPos();
  uikit::InputEvent e;
  e.point = uikit_test::CenterOf(combo);
  for (auto kind :
       {uikit::InputKind::MouseMove, uikit::InputKind::ButtonDown, uikit::InputKind::ButtonUp}) {
    e.kind = kind;
    window.InjectInput(e);
  }
  uikit::PumpMessages();
  ASSERT_TRUE(combo->IsDropDownOpen());
  const uikit::Rect popup = window.GetPopupRect(Kind::DropDown);
  EXPECT_EQ(popup.left, 100 + 2 * field.left);
  EXPECT_EQ(popup.top, 50 + 2 * field.bottom);
  EXPECT_EQ(popup.width(), 2 * field.width());
  EXPECT_EQ(window.CapturePopup(Kind::DropDown)->width(), popup.width());
}

}  // namespace
