// Offscreen rendering: reference pictures with a tolerance, nine-slice corners, state pictures,
// registered images and drawing for HiDPI screens.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/mman.h>

#include <cstring>

#include "test_support.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::LoadMain;

// Compares alpha, red, green and blue separately, and the tolerance is inclusive: a channel that
// differs by exactly 8 still passes. The button colours stay distinguishable at that default. For
// 0xFF2F7CF6 against 0xFF5496FF the red channels are 47 and 84, 37 apart, so the result is false.
bool Near(uikit::Color actual, uikit::Color expected, int tolerance = 8) {
  for (int shift = 0; shift < 32; shift += 8) {
    // Both channels become int before the subtraction, because an unsigned difference would wrap
    // round instead of going negative.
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
    // A manager of its own for each case keeps a selected page, a disabled button or an open list
    // from showing up in the next picture.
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
  // Plain scaling of 30 x 30 to 90 x 60 would make the corner 30 pixels wide, and column 12 would
  // still be red. Green here shows that only the part between the corners is stretched.
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 12, nine.top + 5), green));  // top edge
  EXPECT_TRUE(Near(picture->PixelAt(nine.right - 20, nine.top + 5), green));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 5, nine.bottom - 20), green));
  EXPECT_TRUE(Near(picture->PixelAt(nine.left + 45, nine.top + 30), blue));  // middle
  // Column 78 and row 48 of the 90 x 60 control lie just before the bottom right corner, which
  // starts at column 80 and row 50.
  EXPECT_TRUE(Near(picture->PixelAt(nine.right - 12, nine.bottom - 12), blue));
}

TEST(Render, ButtonsShowThePictureOfTheirState) {
  uikit::PaintManager manager;
  LoadMain(manager);
  auto* button = manager.FindControl("ok_btn");
  uikit::Rect r = button->GetPos();
  uikit::Point inside{r.left + 10, r.top + 15};
  // Renders the whole window anew on each call, so every check below sees the state left by the
  // input dispatched just before it.
  auto colourAt = [&] { return manager.RenderToImage()->PixelAt(inside.x, inside.y); };
  EXPECT_TRUE(Near(colourAt(), 0xFF2F7CF6));  // normal
  uikit::InputEvent move;
  move.kind = uikit::InputKind::MouseMove;
  move.point = inside;
  manager.DispatchInput(move);
  EXPECT_TRUE(Near(colourAt(), 0xFF5496FF));  // hot
  // The copy keeps the pointer position, so the press and the release both land on the button.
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
  // The pointer still rests on the button from the earlier move. It has to leave first, as the
  // last check expects the normal picture and not the hot one.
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
  // The backslash spelling must find the entry added with a forward slash. Once it is removed, the
  // skin's own picture is drawn again.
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
  // The expected value is the straight colour. Cairo keeps ARGB32 premultiplied, with red at about
  // 0x80 here, so PixelAt has to undo that; the tolerance of 3 leaves room for rounding.
  EXPECT_TRUE(Near(picture->PixelAt(50, 50), 0x80FF0000, 3));  // half-transparent red
}

TEST(Render, PicturesLargerThanTheLimitAreRefusedBeforeDecoding) {
  std::string error;
  auto small = uikit::Image::FromPng(uikit_test::BlackPng(64, 48), &error);
  ASSERT_TRUE(small) << error;
  EXPECT_EQ(small->PixelAt(10, 10), 0xFF000000u);
  // 25 million pixels in 4 KB of PNG: decoded it would take 100 MB.
  std::string huge = uikit_test::BlackPng(5000, 5000);
  // The file itself is small, so the refusal below has to come from the picture's dimensions and
  // not from the number of bytes passed in.
  EXPECT_LT(huge.size(), 100000u);
  EXPECT_FALSE(uikit::Image::FromPng(huge, &error));
  EXPECT_NE(error.find("5000 x 5000 pixels is larger"), std::string::npos) << error;
  // This is only 40000 pixels in total, so a limit on the area alone would let it through.
  EXPECT_FALSE(uikit::Image::FromPng(uikit_test::BlackPng(20000, 2), &error));  // too wide
  EXPECT_FALSE(uikit::Image::FromPng("GIF89a", &error));
  EXPECT_NE(error.find("not a PNG"), std::string::npos);
}

TEST(Render, PixelAtReachesTheLastRowOfAPictureOverTwoGigabytes) {
  // 32000 x 20000 pixels: row offsets pass INT_MAX. Only the pages touched take memory.
  const int width = 32000, height = 20000;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  // The stride is 128000 bytes and the product 2560000000, above INT_MAX (2147483647). The cast
  // has to come before the multiplication, or it would overflow in int.
  const std::size_t bytes = static_cast<std::size_t>(stride) * height;
  // Anonymous memory reads as zero until written, which the check of the neighbouring pixel relies
  // on.
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(data, MAP_FAILED);
  auto* pixels = static_cast<unsigned char*>(data);
  std::uint32_t red = 0xFFFF0000u;
  std::memcpy(pixels + static_cast<std::size_t>(height - 1) * stride + (width - 1) * 4, &red, 4);
  {
    // The surface uses the mapped memory directly without copying it, so this block ends the
    // image's life before munmap takes the pages away.
    uikit::Image image(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
    EXPECT_EQ(image.PixelAt(width - 1, height - 1), red);
    EXPECT_EQ(image.PixelAt(width - 2, height - 1), 0u);
  }
  munmap(data, bytes);
}

}  // namespace

namespace {

// A picture of one colour, with a border of another ten layout units wide when border != 0.
void WriteFramedPng(const std::string& path, int width, int height, int density, uikit::Color fill,
                    uikit::Color border) {
  // Width and height are in layout units. A 40 x 40 picture at density 2 becomes 80 x 80 pixels
  // with a border of 20 pixels.
  auto picture = uikit::Image::Create(width * density, height * density);
  cairo_t* cr = cairo_create(picture->surface());
  auto source = [cr](uikit::Color c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         (c & 0xFF) / 255.0);
  };
  source(border ? border : fill);
  cairo_paint(cr);
  if (border) {
    source(fill);
    cairo_rectangle(cr, 10 * density, 10 * density, (width - 20) * density,
                    (height - 20) * density);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // A failed ASSERT returns only from this helper; the calling test records the failure but
  // carries on.
  ASSERT_TRUE(picture->SavePng(path));
}

TEST(HighDensity, ScaleComesFromGdkScaleElseXftDpiInQuarterSteps) {
  struct Case {
    const char* gdkScale;
    const char* xftDpi;
    double scale;
  } cases[] = {
      {"", "", 1},       {"", "96", 1},       {"", "192", 2},  {"", "144", 1.5},
      {"", "120", 1.25}, {"", "110", 1.25},   {"", "72", 1},   {"", "1000", 4},
      {"2", "96", 2},    {"1.5", "192", 1.5}, {"0", "192", 2}, {"two", "144", 1.5},
      {"", "abc", 1},    {"", "-192", 1},     {" 2 ", "", 2},  {"", "192.0", 2},
  };
  for (const Case& c : cases) {
    // Xft.dpi is divided by 96, rounded to quarters and kept between 1 and 4: 110 gives 1.146 and
    // so 1.25, 72 is raised to 1, and 1000 is cut to 4. A GDK_SCALE of "0" or "two" counts as
    // unset. Quarters are exact in a double, so plain equality works.
    EXPECT_EQ(uikit::ScaleFromSettings(c.gdkScale, c.xftDpi), c.scale)
        << "GDK_SCALE='" << c.gdkScale << "' Xft.dpi='" << c.xftDpi << "'";
  }
}

TEST(HighDensity, PicturesComeFromTheir2xFilesElseAreStretched) {
  test_support::TempDir dir;
  const uikit::Color red = 0xFFDC1E1E, blue = 0xFF1E3CDC, green = 0xFF1EB43C;
  WriteFramedPng(dir.file("sharp.png"), 40, 40, 1, green, 0);
  WriteFramedPng(dir.file("sharp@2x.png"), 40, 40, 2, blue, red);  // only the 2x has a frame
  WriteFramedPng(dir.file("plain.png"), 40, 40, 1, green, 0);
  test_support::WriteFile(
      dir.file("window.xml"),
      "<Window size=\"200,100\"><HorizontalLayout>"
      "<Control name=\"sharp\" width=\"60\" height=\"60\""
      " bkimage=\"file='sharp.png' corner='10,10,10,10'\"/>"
      "<Control name=\"plain\" width=\"40\" height=\"40\" bkimage=\"plain.png\"/>"
      "</HorizontalLayout></Window>");
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    uikit::PaintManager manager;
    manager.SetScale(scale);
    std::string error;
    ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "window.xml", &error)) << error;
    auto picture = manager.RenderToImage();
    ASSERT_EQ(picture->width(), static_cast<int>(200 * scale));
    ASSERT_EQ(picture->height(), static_cast<int>(100 * scale));
    // Takes layout units and looks up the matching pixel, so the same point can be checked at
    // either scale.
    auto at = [&](int x, int y) {
      return picture->PixelAt(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    // Control positions stay in layout units at both scales; only the rendered picture grows.
    EXPECT_EQ(manager.FindControl("plain")->GetPos(), (uikit::Rect{60, 0, 100, 40}));
    if (scale == 1) {
      // The plain file is all green, so green in the corner shows that the framed 2x file was not
      // used at scale 1.
      EXPECT_TRUE(Near(at(5, 5), green));
      continue;
    }
    // The 2x picture's corners keep ten layout units (twenty pixels) on a 60-unit control.
    EXPECT_TRUE(Near(picture->PixelAt(2, 2), red));
    EXPECT_TRUE(Near(picture->PixelAt(18, 18), red));
    EXPECT_TRUE(Near(picture->PixelAt(22, 22), blue));
    // The control covers 120 x 120 pixels, so its bottom right corner starts at pixel 100 in both
    // directions.
    EXPECT_TRUE(Near(picture->PixelAt(102, 117), red));
    EXPECT_TRUE(Near(picture->PixelAt(60, 60), blue));
    // Without a 2x file the picture fills its place stretched.
    EXPECT_TRUE(Near(at(61, 1), green));
    // This is pixel (198, 78). Drawn unstretched, the 40 pixel picture would end at column 160 and
    // leave background here.
    EXPECT_TRUE(Near(at(99, 39), green));
    EXPECT_TRUE(Near(at(101, 20), 0xFFFFFFFF));
  }
}

}  // namespace
