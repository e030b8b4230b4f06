// Offscreen rendering: reference pictures with a tolerance, nine-slice corners, state pictures
// and registered images.
#include <gtest/gtest.h>

#include <cairo.h>

#include "test_support.h"
#include "uikit/paint_manager.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::LoadMain;

bool Near(uikit::Color actual, uikit::Color expected, int tolerance = 8) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d =
        static_cast<int>((actual >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

TEST(Render, MatchesReferencePictures) {
  struct Case {
    const char* name;
    std::function<void(uikit::PaintManager&)> prepare;
  };
  const Case cases[] = {
      {"main_first_page", [](uikit::PaintManager&) {}},
      {"main_second_page",
       [](uikit::PaintManager& m) {
         m.Find<uikit::TabLayout>("pages")->SelectItem(1);
         m.Find<uikit::Progress>("progress")->SetValue(80);
       }},
      {"main_combo_open_disabled",
       [](uikit::PaintManager& m) {
         m.FindControl("ok_btn")->SetEnabled(false);
         m.Find<uikit::CheckBox>("agree")->SetCheck(false);
         m.Find<uikit::Combo>("language_combox")->SetDropDownOpen(true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uikit::PaintManager manager;
    LoadMain(manager);
    c.prepare(manager);
    auto picture = manager.RenderToImage();
    std::string message;
    EXPECT_TRUE(uikit_test::MatchesReference(*picture, c.name, &message)) << message;
  }
}

TEST(Render, NineSliceKeepsCornersAndStretchesTheRest) {
  uikit::PaintManager manager;
  LoadMain(manager);
  manager.Find<uikit::TabLayout>("pages")->SelectItem(1);
  auto picture = manager.RenderToImage();
  uikit::Rect nine = manager.FindControl("nine")->GetPos();  // 90 x 60 from a 30 x 30 picture
  const uikit::Color red = 0xFFDC1E1E, green = 0xFF1EB43C, blue = 0xFF1E3CDC;
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 1, nine.top + 1), red));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 8, nine.top + 8), red));  // corner stays 10 px
  EXPECT_TRUE(Near(picture->PixelAt(nine.right - 9, nine.bottom - 9), red));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 12, nine.top + 5), green));  // top edge
  EXPECT_TRUE(Near(picture->PixelAt(nine.right - 20, nine.top + 5), green));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 5, nine.bottom - 20), green));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 45, nine.top + 30), blue));  // middle
  EXPECT_TRUE(Near(picture->PixelAt(nine.right - 12, nine.bottom - 12), blue));
}

TEST(Render, ButtonsShowThePictureOfTheirState) {
  uikit::PaintManager manager;
  LoadMain(manager);
  auto* button = manager.FindControl("ok_btn");
  uikit::Rect r = button->GetPos();
  uikit::Point inside{r.left + 10, r.top + 15};
  auto colourAt = [&] { return manager.RenderToImage()->PixelAt(inside.x, inside.y); };
  EXPECT_TRUE(Near(colourAt(), 0xFF2F7CF6));  // normal
  uikit::InputEvent move;
  move.kind = uikit::InputKind::MouseMove;
  move.point = inside;
  manager.DispatchInput(move);
  EXPECT_TRUE(Near(colourAt(), 0xFF5496FF));  // hot
  uikit::InputEvent press = move;
  press.kind = uikit::InputKind::ButtonDown;
  manager.DispatchInput(press);
  EXPECT_TRUE(Near(colourAt(), 0xFF1E5AC8));  // pushed
  press.kind = uikit::InputKind::ButtonUp;
  manager.DispatchInput(press);
  button->SetEnabled(false);
  EXPECT_TRUE(Near(colourAt(), 0xFFBEC4CD));  // disabled
  // Images are cached by name: a picture registered by code replaces the skin's.
  button->SetEnabled(true);
  uikit::InputEvent leave;
  leave.kind = uikit::InputKind::MouseLeave;
  manager.DispatchInput(leave);
  auto red = uikit::Image::Create(60, 30);
  cairo_t* cr = cairo_create(red->surface());
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  manager.AddImage("pictures/btn.png", red);
  EXPECT_TRUE(Near(colourAt(), 0xFFFF0000));
  manager.RemoveImage("pictures\\btn.png");
  EXPECT_TRUE(Near(colourAt(), 0xFF2F7CF6));
}

TEST(Render, TransparentWindowsClearToTransparentOutsideTheirCorners) {
  test_support::TempDir dir;
  test_support::WriteFile(dir.file("splash.xml"),
                          "<Window size=\"100,100\" bktrans=\"true\" roundcorner=\"40,40\">"
                          "<VerticalLayout bkcolor=\"#80FF0000\"/></Window>");
  uikit::PaintManager manager;
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "splash.xml", &error)) << error;
  auto picture = manager.RenderToImage();
  EXPECT_EQ(picture->PixelAt(1, 1) >> 24, 0u);                 // rounded away
  EXPECT_TRUE(Near(picture->PixelAt(50, 50), 0x80FF0000, 3));  // half-transparent red
}

}  // namespace
