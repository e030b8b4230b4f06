// The install animation: slide geometry, frame codes driven by the timer and the dots, cached
// step pictures, captions.
#include "ui/install_animation.h"
#include "ui_test_support.h"

namespace {

using ui_test::Pump;
using ui_test::PumpUntil;

// With pages 650 wide, three frames start at 0, 650 and 1300, and a copy of the first at 1950.
// Code 1 runs on to that copy, 1300 to 1950, while code 10 goes from 0 to 1300.
TEST(SlideGeometry, StartEndAndStepsOfEveryCode) {
  struct Case {
    int code, frames, start, end;
  };
  for (const Case& c :
       {Case{1, 3, 1300, 1950}, Case{2, 3, 1300, 650}, Case{10, 3, 0, 1300}, Case{12, 3, 0, 650},
        Case{20, 3, 650, 1300}, Case{21, 3, 650, 0}, Case{21, 2, 650, 1300}}) {
    SCOPED_TRACE(c.code);
    auto range = SlideRangeFor(c.code, c.frames, 650);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->startX, c.start);
    EXPECT_EQ(range->endX, c.end);
    EXPECT_EQ(SlideStepX(*range, kSlideSteps), c.end);
    // The distance is divided evenly over 25 steps: 26 pixels for one page, 52 for the two pages
    // of code 10.
    EXPECT_EQ(std::abs(SlideStepX(*range, 2) - SlideStepX(*range, 1)),
              std::abs(c.end - c.start) / 25);
  }
  EXPECT_EQ(SlideStepX(*SlideRangeFor(12, 3, 650), 1), 26);
  for (int code : {0, 11, 22, 3, 13}) EXPECT_FALSE(SlideRangeFor(code, 3, 650)) << code;
}

class AnimationTest : public ui_test::WindowTest {
 protected:
  // The order counts: the page must be selected and laid out before StartAnimation, since the
  // animation takes its area from the position of imagePlay.
  std::unique_ptr<InstallUIMainWnd> OpenRunningPage() {
    auto window = OpenWindow();
    window->mainTabLayout->SelectItem(1);
    window->Capture();  // lays the page out
    window->StartAnimation();
    Pump();
    return window;
  }
};

TEST_F(AnimationTest, TimerWalksTheFramesThroughCachedSlides) {
  auto window = OpenRunningPage();
  ASSERT_TRUE(window->animation);
  EXPECT_EQ(window->animation->area(), window->imagePlay->GetPos());
  EXPECT_EQ(window->imagePlay->GetBkImage(), "FirstFrame");
  auto& pm = window->GetPaintManager();
  ASSERT_TRUE(pm.GetImage("Merge"));
  // Three frames and the copy of the first, side by side.
  EXPECT_EQ(pm.GetImage("Merge")->width(), 4 * 650);
  EXPECT_EQ(pm.GetImage("FirstFrame")->width(), 650);
  // currentFrame is the index of the frame to show next, so it is already 1 while the first dot is
  // selected.
  EXPECT_EQ(window->currentFrame, 1);
  EXPECT_TRUE(window->frameDots[0]->IsSelected());

  // Each period: the next dot, its slide, and the frame code it ends on.
  struct Step {
    int dot;
    const char* lastPicture;
    int frameCode;
  };
  for (const Step& step :
       {Step{1, "1225", 2}, Step{2, "2025", 0}, Step{0, "0125", 1}, Step{1, "1225", 2}}) {
    SCOPED_TRACE(step.lastPicture);
    // Sent directly, so the test does not wait out a timer period. Each slide must end before the
    // next message.
    window->SendMessage(uikit::WM_TIMER, kAnimationTimer);
    EXPECT_TRUE(window->frameDots[step.dot]->IsSelected());
    EXPECT_EQ(window->currentFrame, step.frameCode);
    EXPECT_TRUE(window->animation->IsSliding());
    ASSERT_TRUE(PumpUntil([&] { return !window->animation->IsSliding(); }));
    // A picture name is the two-digit slide code and the step: "1225" is step 25 of code 12,
    // "0125" that of code 1.
    EXPECT_EQ(window->animation->LastStepName(), step.lastPicture);
    // The background follows the end of the slide with some delay. The result is ignored because
    // the next check reports the picture actually found.
    PumpUntil([&] { return window->imagePlay->GetBkImage() == step.lastPicture; }, 500);
    EXPECT_EQ(window->imagePlay->GetBkImage(), step.lastPicture);
  }
  for (const char* name : {"1201", "1213", "1225", "2001", "0125"})
    EXPECT_TRUE(pm.GetImage(name)) << name;
  // The third-to-first slide ends on the copy of frame 1 after the last frame: the same picture.
  auto first = pm.GetImage("FirstFrame"), wrapped = pm.GetImage("0125");
  for (int x = 0; x < 650; x += 37)
    for (int y = 0; y < 300; y += 29) ASSERT_EQ(first->PixelAt(x, y), wrapped->PixelAt(x, y));
}

TEST_F(AnimationTest, ClickingADotSlidesAtOnce) {
  auto window = OpenRunningPage();
  ui_test::Click(*window, window->frameDots[2]);
  // The third frame is the last, so the next one is the first again.
  EXPECT_EQ(window->currentFrame, 0);
  EXPECT_TRUE(window->animation->IsSliding());
  ASSERT_TRUE(PumpUntil([&] { return !window->animation->IsSliding(); }));
  EXPECT_EQ(window->animation->LastStepName(), "1025");
  // The slide painted into the window: the page shows the third frame where the first was.
  auto shown = window->Capture();
  auto third = window->GetPaintManager().GetImage("1025");
  const uikit::Rect area = window->animation->area();
  EXPECT_EQ(shown->PixelAt(area.left + 100, area.top + 150), third->PixelAt(100, 150));
}

TEST_F(AnimationTest, CaptionsAreDrawnIntoTheFramesWhiteForProductTen) {
  auto window = OpenWindow();
  // Set before StartAnimation, which draws the captions into the frames.
  window->config->Software_id = 10;
  window->mainTabLayout->SelectItem(1);
  window->Capture();
  window->StartAnimation();
  auto frame = window->GetPaintManager().GetImage("FirstFrame");
  auto raw = window->GetPaintManager().GetImage("skin/anima/1.png");
  int changed = 0, white = 0;
  for (int y = 40; y < 140; ++y) {
    for (int x = 30; x < 620; ++x) {
      const uikit::Color a = frame->PixelAt(x, y);
      if (a != raw->PixelAt(x, y)) ++changed;
      // The mask drops the alpha byte, so white counts whatever its opacity.
      if ((a & 0xFFFFFF) == 0xFFFFFF) ++white;
    }
  }
  EXPECT_GT(changed, 500);
  EXPECT_GT(white, 200);
}

}  // namespace
