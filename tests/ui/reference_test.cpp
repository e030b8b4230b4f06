// Each page and a message box in a Latin, a CJK and an Arabic (right-to-left) language against
// reference pictures, switching between directions, and the window drawn for HiDPI screens.
#include <cairo.h>

#include "ui/message_box.h"
#include "ui_test_support.h"

namespace {

using ui_test::Pump;

class ReferencePictureTest : public ui_test::WindowTest,
                             public ::testing::WithParamInterface<LanguageIndex> {
 protected:
  void Check(InstallUIMainWnd& window, const std::string& page) {
    Pump();
    auto picture = window.Capture();
    ASSERT_TRUE(picture);
    std::string message;
    EXPECT_TRUE(
        ui_test::MatchesReference(*picture, page + "_" + LanguageEventName(GetParam()), &message))
        << message;
  }
};

TEST_P(ReferencePictureTest, Pages) {
  auto window = OpenWindow();
  window->languageCombox->SelectItem(GetParam());
  window->installFilePathEdit->SetText("/opt/Orvane");  // not the scratch folder's name
  Pump();
  Check(*window, "setup");
  ui_test::Click(*window, window->installSetting);
  Check(*window, "settings");
  window->setLayout->SelectItem(0);
  Check(*window, "licence");

  window->SetWindowHeight(false);
  window->mainTabLayout->SelectItem(1);
  window->pageLayout->SelectItem(1);
  window->backgroudLayout->SetBkImage("skin/backgroud_complete.png");
  window->Capture();
  window->StartAnimation();
  window->KillTimer(kAnimationTimer);
  window->showInstallProgress(45);
  Check(*window, "installing");

  window->mainTabLayout->SelectItem(0);
  for (auto* failure : {window->textFailRetry, window->textFailAdvice, window->imgWarning})
    failure->SetVisible(true);
  window->startApp->SetText(GetLanguageText(L"install_page", L"retry_btn", GetParam()));
  Check(*window, "failed");

  // A box in the window's language: the cancel question, with both buttons.
  MessageBoxWnd box(kMessageCancelInstall, GetParam());
  ASSERT_TRUE(box.Create(window->GetHWND(), "MSGUIDemo", 0, 0, 452, 190));
  box.ShowWindow();
  Pump();
  std::string message;
  EXPECT_TRUE(ui_test::MatchesReference(*box.Capture(),
                                        "messagebox_" + LanguageEventName(GetParam()), &message))
      << message;
  box.Close();
  Pump();
}

using LanguageSwitchTest = ui_test::WindowTest;

TEST_F(LanguageSwitchTest, ArabicMirrorsTheWindowAndEnglishTurnsItBack) {
  auto window = OpenWindow();
  window->installFilePathEdit->SetText("/opt/Orvane");
  std::string message;
  for (LanguageIndex language : {8, 0, 8}) {
    SCOPED_TRACE(LanguageEventName(language));
    window->languageCombox->SelectItem(language);
    Pump();
    // Right to left: the caption buttons on the left, the settings toggle before the agreement.
    const bool mirrored = language == 8;
    EXPECT_EQ(window->closebtn->GetPos().left < 100, mirrored);
    EXPECT_EQ(window->installSetting->GetPos().left < window->licenseLink->GetPos().left, mirrored);
    EXPECT_TRUE(ui_test::MatchesReference(*window->Capture(),
                                          "setup_" + LanguageEventName(language), &message))
        << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReferencePictureTest, ::testing::Values(0, 1, 8),
                         [](const auto& info) { return LanguageEventName(info.param); });

}  // namespace

namespace {

using ui_test::Pump;

// The main window on a HiDPI screen (GDK_SCALE, as the desktop would set it).
class HighDensityTest : public ui_test::WindowTest {
 protected:
  std::unique_ptr<InstallUIMainWnd> OpenWindowAt(const char* scale) {
    setenv("GDK_SCALE", scale, 1);
    auto window = OpenWindow();
    unsetenv("GDK_SCALE");
    window->installFilePathEdit->SetText("/opt/Orvane");
    Pump();
    return window;
  }
  void TearDown() override {
    unsetenv("GDK_SCALE");
    WindowTest::TearDown();
  }
};

TEST_F(HighDensityTest, TwiceTheScaleDrawsTheWholeWindowTwiceAsLarge) {
  auto window = OpenWindowAt("2");
  EXPECT_EQ(window->GetWindowRect().width(), 1300);
  EXPECT_EQ(window->GetWindowRect().height(), 720);
  std::string message;
  EXPECT_TRUE(ui_test::MatchesReference(*window->Capture(), "setup_English@2x", &message))
      << message;
  // Input stays in layout units: the settings toggle opens the panel at 1300 x 1120.
  ui_test::Click(*window, window->installSetting);
  Pump();
  EXPECT_EQ(window->GetWindowRect().height(), 1120);
  EXPECT_TRUE(ui_test::MatchesReference(*window->Capture(), "settings_English@2x", &message))
      << message;
}

// Mean squared brightness step between neighbouring pixels of a row: text drawn at its size has
// steep edges, a stretched picture of it soft ones.
double Sharpness(const uikit::Image& picture, const uikit::Rect& area) {
  auto brightness = [&](int x, int y) {
    const uikit::Color c = picture.PixelAt(x, y);
    return 0.3 * ((c >> 16) & 0xFF) + 0.59 * ((c >> 8) & 0xFF) + 0.11 * (c & 0xFF);
  };
  double sum = 0;
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x + 1 < area.right; ++x, ++count) {
      const double step = brightness(x + 1, y) - brightness(x, y);
      sum += step * step;
    }
  }
  return count ? sum / count : 0;
}

TEST_F(HighDensityTest, TextAtOneAndAHalfIsDrawnAtThatSizeNotStretched) {
  auto window = OpenWindowAt("1");
  auto plain = window->Capture();
  window.reset();
  window = OpenWindowAt("1.5");
  auto scaled = window->Capture();
  ASSERT_EQ(scaled->width(), 975);
  ASSERT_EQ(scaled->height(), 540);
  auto stretched = uikit::Image::Create(975, 540);
  cairo_t* cr = cairo_create(stretched->surface());
  cairo_scale(cr, 1.5, 1.5);
  cairo_set_source_surface(cr, plain->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The Install button's caption, without the button's edges.
  const uikit::Rect button = window->installBtn->GetPos();
  const uikit::Rect caption{
      static_cast<int>((button.left + 40) * 1.5), static_cast<int>((button.top + 8) * 1.5),
      static_cast<int>((button.right - 40) * 1.5), static_cast<int>((button.bottom - 8) * 1.5)};
  const double drawn = Sharpness(*scaled, caption), blurred = Sharpness(*stretched, caption);
  EXPECT_GT(drawn, 1.3 * blurred) << "drawn " << drawn << ", stretched " << blurred;
}

}  // namespace
