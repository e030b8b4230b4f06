/*
 * Turns the numbered frame pictures into one captioned strip and plays slides across it.
 * BuildFilmStrip lays the frames side by side. BeginSlide picks a start and an end in that strip,
 * and each NextSlideStep shows a cut-out one frame wide, moved a little further along. The strip
 * has to exist before a slide can start. Finished pictures go into the paint manager's image
 * cache, and the host paints them into the window.
 */
#include "ui/install_animation.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>

#include "diaglog/diagnostic_log.h"
#include "platform/text.h"

namespace {

std::string FramePath(int n) { return "skin/anima/" + std::to_string(n) + ".png"; }

// A picture of width x height layout units at the window's density.
std::shared_ptr<uikit::Image> CreatePicture(int width, int height, double scale) {
  // Sizes are rounded to whole pixels: 101 units at density 1.25 make 126.25, so 126. The scale
  // kept with the picture lets callers convert back to layout units.
  auto picture = uikit::Image::Create(static_cast<int>(std::lround(width * scale)),
                                      static_cast<int>(std::lround(height * scale)));
  picture->SetScale(scale);
  return picture;
}

void DrawCaption(cairo_t* cr, const std::wstring& text, const AnimationCaptionStyle& style,
                 bool bold, const uikit::Rect& box, bool centreVertically) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // With the resolution fixed at 96, 11 points are about 14.7 units whatever the desktop's font
  // setting; the density is already in the scale of cr.
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
  PangoFontDescription* font = pango_font_description_new();
  const std::string families = style.fontFamily + ",Noto Sans,sans-serif";
  pango_font_description_set_family(font, families.c_str());
  pango_font_description_set_size(font, 11 * PANGO_SCALE);  // points
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const std::string utf8 = platform::ToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  pango_layout_set_width(layout, box.width() * PANGO_SCALE);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  int height = 0;
  // The width has to be set before measuring, because line wrapping decides the height.
  pango_layout_get_pixel_size(layout, nullptr, &height);
  const int y = centreVertically ? box.top + (box.height() - height) / 2 : box.top;
  // The clip and the colour are undone by the restore, so they do not reach the next caption drawn
  // on cr.
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
  cairo_clip(cr);
  if (style.white)
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
  else
    cairo_set_source_rgba(cr, 74 / 255.0, 74 / 255.0, 74 / 255.0, 1);
  cairo_move_to(cr, box.left, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace

// With three frames the strip shows frames 1, 2, 3 and 1 again, at 0, w, 2w and 3w. The second
// copy lets code 1, third frame to first, keep moving the same way, from 2w to 3w. With two frames
// the copy lies at 2w, so code 21 runs from w to 2w; with three it runs back to 0.
std::optional<SlideRange> SlideRangeFor(int code, int frameCount, int frameWidth) {
  const int w = frameWidth;
  switch (code) {
    case 1:
      return SlideRange{2 * w, 3 * w};
    case 2:
      return SlideRange{2 * w, w};
    case 10:
      return SlideRange{0, 2 * w};
    case 12:
      return SlideRange{0, w};
    case 20:
      return SlideRange{w, 2 * w};
    case 21:
      return SlideRange{w, frameCount == 2 ? 2 * w : 0};
    default:
      return std::nullopt;
  }
}

// The division drops any remainder, so a slide lands exactly on endX when its distance is a
// multiple of 25: from 0 to 600 each step moves 24, and step 25 gives 600.
int SlideStepX(const SlideRange& range, int step) {
  if (range.startX < range.endX)
    return range.startX + ((range.endX - range.startX) / kSlideSteps) * step;
  return range.startX - ((range.startX - range.endX) / kSlideSteps) * step;
}

int CountAnimationFrames(uikit::PaintManager& manager) {
  int count = 0;
  while (manager.HasImage(FramePath(count + 1))) ++count;
  return count;
}

InstallAnimation::InstallAnimation(InstallAnimationHost& host, const uikit::Rect& area,
                                   uikit::PaintManager& manager, int enabled)
    : host_(host),
      area_(area),
      manager_(manager),
      enabled_(enabled),
      frameCount_(host.AnimationGeometry(0)),
      frameWidth_(host.AnimationGeometry(1)),
      frameHeight_(host.AnimationGeometry(2)) {}

void InstallAnimation::BuildFilmStrip(const std::vector<std::wstring>& captions,
                                      const std::vector<std::wstring>& extraCaptions,
                                      const AnimationCaptionStyle& style) {
  const int w = frameWidth_, h = frameHeight_;
  const double scale = manager_.GetScale();
  // One frame wider than the frame count, to hold the second copy of frame 1.
  strip_ = CreatePicture((frameCount_ + 1) * w, h, scale);
  cairo_t* strip = cairo_create(strip_->surface());
  for (int k = 1;; ++k) {
    auto picture = manager_.GetImage(FramePath(k));
    if (!picture) break;
    const double pictureWidth = picture->width() / picture->scale();
    const double pictureHeight = picture->height() / picture->scale();
    if (pictureWidth != w || pictureHeight != h) {
      LOG(INFO) << " Animation frame " << k << " is " << pictureWidth << "*" << pictureHeight
                << ", scaled to " << w << "*" << h;
    }
    auto frame = CreatePicture(w, h, scale);
    cairo_t* cr = cairo_create(frame->surface());
    // Stretches the picture to the frame's pixel size, so a skin picture of another size still
    // fills its place in the strip.
    cairo_scale(cr, frame->width() / double(picture->width()),
                frame->height() / double(picture->height()));
    cairo_set_source_surface(cr, picture->surface(), 0, 0);
    cairo_paint(cr);
    // Dropping the stretch first lets the captions be placed in layout units, independent of the
    // picture's own size.
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    const std::size_t i = static_cast<std::size_t>(k - 1);
    if (i < captions.size() && !captions[i].empty()) {
      std::wstring caption = captions[i];
      if (auto brk = caption.find(L"{n}"); brk != std::wstring::npos)
        caption.replace(brk, 3, L"\n");
      DrawCaption(cr, caption, style, true, {30, 40, w - 30, 140}, false);
    }
    if (i < extraCaptions.size() && !extraCaptions[i].empty())
      DrawCaption(cr, extraCaptions[i], style, false, {194, 40, 194 + 178, 40 + 65}, true);
    cairo_destroy(cr);
    cairo_surface_flush(frame->surface());
    // The strip's context is unscaled, so the offset in units becomes pixels here.
    auto place = [&](int x) {
      cairo_set_source_surface(strip, frame->surface(), std::lround(x * scale), 0);
      cairo_paint(strip);
    };
    if (k == 1) {
      manager_.AddImage("FirstFrame", frame);
      place(0);
      place(frameCount_ == 2 ? 2 * w : 3 * w);
    } else {
      place((k - 1) * w);
    }
  }
  cairo_destroy(strip);
  cairo_surface_flush(strip_->surface());
  manager_.AddImage("Merge", strip_);
}

bool InstallAnimation::BeginSlide(int fromCode, int toCode) {
  if (frameCount_ == 1 || !enabled_ || !strip_) return false;
  // Plays out the running slide while code_, range_ and step_ still describe it.
  FinishSlide();
  const int code = fromCode * 10 + toCode;
  auto range = SlideRangeFor(code, frameCount_, frameWidth_);
  if (!range) return false;
  code_ = code;
  range_ = *range;
  step_ = 0;
  NextSlideStep();  // the first step does not wait
  return true;
}

bool InstallAnimation::NextSlideStep() {
  if (code_ == 0 || step_ >= kSlideSteps) return false;
  ++step_;
  DrawStep();
  return step_ < kSlideSteps;
}

void InstallAnimation::FinishSlide() {
  while (IsSliding()) NextSlideStep();
}

void InstallAnimation::DrawStep() {
  char name[16];
  // Two digits each keep the names distinct: code 1 at step 25 is "0125", code 12 at step 5 is
  // "1205".
  std::snprintf(name, sizeof name, "%02d%02d", code_ % 100, step_ % 100);
  auto picture = manager_.GetImage(name);
  if (!picture) {
    picture = CreatePicture(frameWidth_, frameHeight_, strip_->scale());
    cairo_t* cr = cairo_create(picture->surface());
    // Moves the strip left until the step's edge meets the picture's left edge: position 24 at
    // density 1.5 is an offset of -36 pixels.
    cairo_set_source_surface(cr, strip_->surface(),
                             -std::lround(SlideStepX(range_, step_) * strip_->scale()), 0);
    cairo_rectangle(cr, 0, 0, picture->width(), picture->height());
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture->surface());
    manager_.AddImage(name, picture);
  }
  lastStep_ = name;
  host_.DrawSlideStep(*picture, area_);
}
