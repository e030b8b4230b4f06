// Input routed through the paint manager as a user's pointer and keys would produce it:
// notifications and their order, option groups, combo, edit, links, focus and caption.
#include <gtest/gtest.h>

#include "uikit/paint_manager.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::Click;
using uikit_test::LoadMain;
using uikit_test::PressKey;

struct Recorder : uikit::INotifyListener {
  struct Entry {
    std::string type;
    std::string sender;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool checkedAtNotify;
    std::string linkTarget;
  };
  std::vector<Entry> entries;
  void Notify(uikit::Notification& n) override {
    if (n.type == "setfocus" || n.type == "killfocus") return;
    auto* option = dynamic_cast<uikit::Option*>(n.sender);
    entries.push_back({n.type, n.sender->GetName(), n.wParam, n.lParam,
                       option && option->IsSelected(), n.linkTarget});
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const auto& e : entries) types.push_back(e.type + ":" + e.sender);
    return types;
  }
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadMain(manager);
    manager.AddNotifier(&recorder);
  }
  uikit::PaintManager manager;
  Recorder recorder;
};

TEST_F(InputTest, CheckBoxClickArrivesBeforeTheStateChanges) {
  auto* agree = manager.Find<uikit::CheckBox>("agree");
  ASSERT_TRUE(agree->GetCheck());
  Click(manager, "agree");
  EXPECT_FALSE(agree->GetCheck());
  ASSERT_EQ(recorder.Types(), (std::vector<std::string>{"click:agree", "selectchanged:agree"}));
  EXPECT_TRUE(recorder.entries[0].checkedAtNotify);  // still ticked when "click" arrives
  Click(manager, "agree");
  EXPECT_TRUE(agree->GetCheck());
}

TEST_F(InputTest, OptionGroupSelectsOneAndReportsEverySelection) {
  auto* dot1 = manager.Find<uikit::Option>("dot1");
  auto* dot2 = manager.Find<uikit::Option>("dot2");
  Click(manager, "dot2");
  EXPECT_TRUE(dot2->IsSelected());
  EXPECT_FALSE(dot1->IsSelected());
  EXPECT_EQ(recorder.Types(), (std::vector<std::string>{"click:dot2", "selectchanged:dot2"}));
  recorder.entries.clear();
  dot2->Selected(true);  // already selected: still reported; unselected ones report nothing
  dot1->Selected(false);
  EXPECT_EQ(recorder.Types(), (std::vector<std::string>{"selectchanged:dot2"}));
}

TEST_F(InputTest, DisabledAndHiddenControlsTakeNoClicks) {
  manager.FindControl("ok_btn")->SetEnabled(false);
  Click(manager, "ok_btn");
  manager.FindControl("ok_btn")->SetEnabled(true);
  manager.FindControl("agree")->SetVisible(false);
  manager.RenderToImage();
  Click(manager, "ok_btn");
  EXPECT_EQ(recorder.Types(), (std::vector<std::string>{"click:ok_btn"}));
  // A press that leaves the button before release is no click.
  uikit::InputEvent e;
  e.kind = uikit::InputKind::ButtonDown;
  e.point = uikit_test::CenterOf(manager.FindControl("ok_btn"));
  manager.DispatchInput(e);
  e.kind = uikit::InputKind::ButtonUp;
  e.point = {5, 290};
  manager.DispatchInput(e);
  EXPECT_EQ(recorder.entries.size(), 1u);
}

TEST_F(InputTest, ComboListPicksVisibleItemsAndReportsTheChange) {
  auto* combo = manager.Find<uikit::Combo>("language_combox");
  Click(manager, "language_combox");
  ASSERT_TRUE(combo->IsDropDownOpen());
  EXPECT_TRUE(combo->GetItemRect(1).empty());  // hidden item
  uikit::Rect arabic = combo->GetItemRect(3);
  ASSERT_FALSE(arabic.empty());
  uikit_test::ClickAt(manager, {arabic.left + 5, arabic.top + 5});
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetCurSel(), 3);
  ASSERT_EQ(recorder.Types().back(), "itemselect:language_combox");
  EXPECT_EQ(recorder.entries.back().wParam, 3u);
  EXPECT_EQ(recorder.entries.back().lParam, 0);

  // Selecting from code reports at once, and only a change.
  recorder.entries.clear();
  combo->SelectItem(2);
  combo->SelectItem(2);
  EXPECT_EQ(recorder.Types(), (std::vector<std::string>{"itemselect:language_combox"}));
  EXPECT_FALSE(combo->SelectItem(99));

  // Keys: Up skips the hidden item 1.
  combo->SetFocus();
  PressKey(manager, uikit::keys::kUp);
  EXPECT_EQ(combo->GetCurSel(), 0);
  // A click outside closes an open list without choosing.
  Click(manager, "language_combox");
  uikit_test::ClickAt(manager, {390, 60});
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetCurSel(), 0);
}

TEST_F(InputTest, EditTakesTypedTextKeysAndPaste) {
  auto* edit = manager.Find<uikit::Edit>("path_edit");
  Click(manager, "path_edit");
  EXPECT_TRUE(edit->IsFocused());
  uikit_test::Type(manager, "/Tools");
  EXPECT_EQ(edit->GetText(), "/opt/Orvane/Tools");
  PressKey(manager, uikit::keys::kBackSpace);
  PressKey(manager, uikit::keys::kHome);
  PressKey(manager, uikit::keys::kDelete);
  uikit_test::Type(manager, "Ω日本");
  PressKey(manager, uikit::keys::kLeft);
  PressKey(manager, uikit::keys::kBackSpace);
  EXPECT_EQ(edit->GetText(), "Ω本opt/Orvane/Tool");
  edit->InsertText("a\nb");  // a paste drops line breaks
  EXPECT_EQ(edit->GetText(), "Ωab本opt/Orvane/Tool");
  edit->SetReadOnly(true);
  uikit_test::Type(manager, "zzz");
  EXPECT_EQ(edit->GetText(), "Ωab本opt/Orvane/Tool");
  EXPECT_EQ(recorder.Types().back(), "textchanged:path_edit");
}

// A box that keeps the focus while it or its parent is hidden (a page switched away) takes no
// typed text and no keys.
TEST_F(InputTest, HiddenFocusedEditTakesNoText) {
  auto* edit = manager.Find<uikit::Edit>("path_edit");
  Click(manager, "path_edit");
  ASSERT_TRUE(edit->IsFocused());
  edit->GetParent()->SetVisible(false);
  uikit_test::Type(manager, "/x\"");
  PressKey(manager, uikit::keys::kBackSpace);
  EXPECT_EQ(edit->GetText(), "/opt/Orvane");
}

TEST_F(InputTest, EditSelectsWithMouseAndKeysAndTypingReplacesTheSelection) {
  auto* edit = manager.Find<uikit::Edit>("path_edit");  // "/opt/Orvane"
  uikit::TextStyle style;
  style.font = manager.GetFont(-1);
  int textLeft = edit->GetPos().left + 4;  // the edit's text padding
  auto xAfter = [&](const std::string& prefix) {
    return textLeft + uikit::MeasureText(prefix, style, 0).cx;
  };
  int midY = uikit_test::CenterOf(edit).y;
  auto mouse = [&](uikit::InputKind kind, int x) {
    uikit::InputEvent e;
    e.kind = kind;
    e.point = {x, midY};
    manager.DispatchInput(e);
  };
  // Drag from after "/opt" to the end.
  mouse(uikit::InputKind::ButtonDown, xAfter("/opt"));
  mouse(uikit::InputKind::MouseMove, xAfter("/opt/Orva"));
  mouse(uikit::InputKind::MouseMove, xAfter("/opt/Orvane") + 30);
  mouse(uikit::InputKind::ButtonUp, xAfter("/opt/Orvane") + 30);
  EXPECT_EQ(edit->GetSelectedText(), "/Orvane");
  uikit_test::Type(manager, "/Lumarest");
  EXPECT_EQ(edit->GetText(), "/opt/Lumarest");
  EXPECT_EQ(edit->GetSelectedText(), "");

  // A double click selects the word under it; Shift+Home from there selects to the start.
  mouse(uikit::InputKind::ButtonDown, xAfter("/opt/Lum"));
  mouse(uikit::InputKind::ButtonUp, xAfter("/opt/Lum"));
  mouse(uikit::InputKind::ButtonDown, xAfter("/opt/Lum"));
  mouse(uikit::InputKind::ButtonUp, xAfter("/opt/Lum"));
  EXPECT_EQ(edit->GetSelectedText(), "Lumarest");
  PressKey(manager, uikit::keys::kHome, uikit::keys::kShiftMask);
  EXPECT_EQ(edit->GetSelectedText(), "/opt/");

  // Shift+arrows, Backspace on a selection, and Left collapsing one.
  PressKey(manager, uikit::keys::kEnd);
  PressKey(manager, uikit::keys::kLeft, uikit::keys::kShiftMask);
  PressKey(manager, uikit::keys::kLeft, uikit::keys::kShiftMask);
  EXPECT_EQ(edit->GetSelectedText(), "st");
  PressKey(manager, uikit::keys::kBackSpace);
  EXPECT_EQ(edit->GetText(), "/opt/Lumare");
  PressKey(manager, uikit::keys::kLeft, uikit::keys::kShiftMask);
  PressKey(manager, uikit::keys::kLeft);  // collapses to the selection's start
  uikit_test::Type(manager, "-");
  EXPECT_EQ(edit->GetText(), "/opt/Lumar-e");

  // Ctrl+A, Ctrl+C, then paste at the end: the copy lands on the clipboard.
  PressKey(manager, uikit::keys::kLowerA, uikit::keys::kControlMask);
  EXPECT_EQ(edit->GetSelectedText(), "/opt/Lumar-e");
  PressKey(manager, uikit::keys::kLowerC, uikit::keys::kControlMask);
  PressKey(manager, uikit::keys::kEnd);
  PressKey(manager, uikit::keys::kLowerV, uikit::keys::kControlMask);
  EXPECT_EQ(edit->GetText(), "/opt/Lumar-e/opt/Lumar-e");
  // A paste replaces the selection, and the length limit counts what it replaces.
  PressKey(manager, uikit::keys::kLowerA, uikit::keys::kControlMask);
  edit->InsertText(std::string(300, 'x'));
  EXPECT_EQ(edit->GetText(), std::string(255, 'x'));
}

TEST_F(InputTest, LinkClicksRaiseLinkWithTheTarget) {
  auto* intro = manager.FindControl("intro");
  uikit::Rect r = intro->GetPos();
  // Scan the first line for the link.
  for (int x = r.left; x < r.right; x += 2) {
    if (manager.GetRoot() && intro->IsInteractiveAt({x, r.top + 8})) {
      uikit_test::ClickAt(manager, {x + 1, r.top + 8});
      break;
    }
  }
  ASSERT_EQ(recorder.Types(), (std::vector<std::string>{"link:intro"}));
  EXPECT_EQ(recorder.entries[0].linkTarget, "terms");
  uikit_test::ClickAt(manager, {r.left + 2, r.top + 8});  // "Read" is no link
  EXPECT_EQ(recorder.entries.size(), 1u);
}

TEST_F(InputTest, TabCyclesTheFocusAndSpacePresses) {
  std::vector<std::string> order;
  for (int i = 0; i < 9; ++i) {
    PressKey(manager, uikit::keys::kTab);
    order.push_back(manager.GetFocus()->GetName());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"closebtn", "ok_btn", "agree", "dot1", "dot2", "dot3",
                                             "language_combox", "path_edit", "closebtn"}));
  EXPECT_TRUE(manager.ShowsFocusMark(manager.FindControl("closebtn")));
  PressKey(manager, uikit::keys::kTab, uikit::keys::kShiftMask);
  EXPECT_EQ(manager.GetFocus()->GetName(), "path_edit");

  manager.FindControl("ok_btn")->SetFocus();
  PressKey(manager, uikit::keys::kSpace);
  manager.Find<uikit::CheckBox>("agree")->SetFocus();
  PressKey(manager, uikit::keys::kSpace);
  EXPECT_FALSE(manager.Find<uikit::CheckBox>("agree")->GetCheck());
  EXPECT_EQ(recorder.Types(),
            (std::vector<std::string>{"click:ok_btn", "click:agree", "selectchanged:agree"}));
  // Disabled and hidden controls are skipped.
  manager.FindControl("agree")->SetEnabled(false);
  manager.FindControl("dot1")->SetVisible(false);
  manager.RenderToImage();
  manager.FindControl("ok_btn")->SetFocus();
  PressKey(manager, uikit::keys::kTab);
  EXPECT_EQ(manager.GetFocus()->GetName(), "dot2");
  // Enter and Escape are left to the window.
  uikit::InputEvent enter;
  enter.kind = uikit::InputKind::KeyDown;
  enter.key = uikit::keys::kReturn;
  EXPECT_FALSE(manager.DispatchInput(enter));
}

TEST_F(InputTest, CaptionDragsOnlyWhereNothingTakesTheClick) {
  EXPECT_TRUE(manager.IsCaptionAt({100, 20}));    // title label
  EXPECT_FALSE(manager.IsCaptionAt({380, 20}));   // close button
  EXPECT_FALSE(manager.IsCaptionAt({100, 100}));  // below the caption
}

}  // namespace
