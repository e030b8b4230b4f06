// The picture show of the installing page: the frames "skin/anima/<n>.png" with their captions
// composed once into a film strip ("Merge"), and slides from one frame to another drawn straight
// into the window in 25 steps, each step picture cut from the strip once and kept in the window's
// image cache ("FirstFrame", "Merge", "<code><step>" such as "1201").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uikit/image.h"
#include "uikit/paint_manager.h"

// Frame codes: 1 the first frame, 2 the second, 0 the third.
inline constexpr int kSlideSteps = 25;

// What the animation asks of the window it plays in.
class InstallAnimationHost {
 public:
  virtual ~InstallAnimationHost() = default;
  // 0: the number of frames, 1: frame width, 2: frame height.
  virtual int AnimationGeometry(int question) const = 0;
  // Paints one step picture straight into the window at area, with the dots over it.
  virtual void DrawSlideStep(const uikit::Image& step, const uikit::Rect& area) = 0;
};

// Where a slide starts and ends in the film strip.
struct SlideRange {
  int startX = 0;
  int endX = 0;
};
// The slide of code from * 10 + to for n frames of width w; nullopt for codes without a slide.
std::optional<SlideRange> SlideRangeFor(int code, int frameCount, int frameWidth);
// Left edge of step (1..25) of a slide.
int SlideStepX(const SlideRange& range, int step);

// Number of frame pictures the skin has, without decoding them (that waits for the animation's
// start): "skin/anima/1.png", 2, ... up to the first one missing or not a PNG picture.
int CountAnimationFrames(uikit::PaintManager& manager);

struct AnimationCaptionStyle {
  std::string fontFamily;  // tried first; a sans-serif face when it is not installed
  bool white = false;      // white captions (the product id 10), else dark grey
};

class InstallAnimation {
 public:
  InstallAnimation(InstallAnimationHost& host, const uikit::Rect& area,
                   uikit::PaintManager& manager, int enabled = 1);

  // Draws each frame with its captions (main caption "{n}" -> line break once; extra caption
  // as is) into "FirstFrame" and the strip "Merge".
  void BuildFilmStrip(const std::vector<std::wstring>& captions,
                      const std::vector<std::wstring>& extraCaptions,
                      const AnimationCaptionStyle& style);

  // Starts the slide between two frame codes and draws its first step; false (nothing drawn)
  // when there is nothing to slide. Later steps come from NextSlideStep().
  bool BeginSlide(int fromCode, int toCode);
  // Draws the next step of the slide in progress; false once the slide has ended (or none runs).
  bool NextSlideStep();
  // Draws the rest of a slide in progress at once.
  void FinishSlide();
  bool IsSliding() const { return step_ > 0 && step_ < kSlideSteps; }
  // Name of the last step picture drawn ("" before any).
  const std::string& LastStepName() const { return lastStep_; }

  int frameCount() const { return frameCount_; }
  int frameWidth() const { return frameWidth_; }
  int frameHeight() const { return frameHeight_; }
  const uikit::Rect& area() const { return area_; }

 private:
  void DrawStep();

  InstallAnimationHost& host_;
  uikit::Rect area_;
  uikit::PaintManager& manager_;
  int enabled_;
  int frameCount_;
  int frameWidth_;
  int frameHeight_;
  int code_ = 0;
  SlideRange range_;
  int step_ = 0;
  std::shared_ptr<uikit::Image> strip_;
  std::string lastStep_;
};
