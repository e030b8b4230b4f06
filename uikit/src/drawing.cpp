/*
 * Offers colour and rounded-shape helpers for cairo. RoundedRectangle adds a smooth path for
 * painting, while RoundedOutline describes a rounded shape as bands of whole pixels.
 * MakeRoundedShape fills those bands into a picture, so picture and outline match pixel for pixel.
 */
#include "drawing.h"

#include <algorithm>
#include <cmath>

namespace uikit::detail {

void SetSourceColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, (color >> 24) / 255.0);
}

void RoundedRectangle(cairo_t* cr, const Rect& rect, Size round) {
  double rx = std::min(round.cx / 2.0, rect.width() / 2.0);
  double ry = std::min(round.cy / 2.0, rect.height() / 2.0);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    return;
  }
  // Corners are circular, so the smaller radius serves both axes; the limits above keep opposite
  // corners from overlapping.
  double r = std::min(rx, ry);
  double l = rect.left, t = rect.top, ri = rect.right, b = rect.bottom;
  cairo_new_sub_path(cr);
  cairo_arc(cr, ri - r, t + r, r, -M_PI / 2, 0);
  cairo_arc(cr, ri - r, b - r, r, 0, M_PI / 2);
  cairo_arc(cr, l + r, b - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, l + r, t + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

std::vector<Rect> RoundedOutline(Size size, Size round) {
  const double r = std::min({round.cx / 2.0, round.cy / 2.0, size.cx / 2.0, size.cy / 2.0});
  // How far in a row starts: the first pixel whose centre is inside the corner's circle.
  auto inset = [r](int row) {
    const double dy = r - (row + 0.5);
    if (dy <= 0) return 0;
    // For a radius of 4, row 0 has dy = 3.5 and starts at ceil(4 - 1.94 - 0.5) = 2, row 1 starts
    // at 1, and row 2 at 0.
    return static_cast<int>(std::ceil(r - std::sqrt(std::max(0.0, r * r - dy * dy)) - 0.5));
  };
  std::vector<Rect> outline;
  for (int y = 0; y < size.cy; ++y) {
    const int left = inset(std::min(y, size.cy - 1 - y));
    if (2 * left >= size.cx) continue;
    // Rows with the same inset extend the previous band, so the straight middle becomes one
    // rectangle.
    if (!outline.empty() && outline.back().bottom == y && outline.back().left == left) {
      outline.back().bottom = y + 1;
    } else {
      outline.push_back({left, y, size.cx - left, y + 1});
    }
  }
  return outline;
}

// Returns null when the picture can't be created; pixels outside the bands are not painted.
std::shared_ptr<Image> MakeRoundedShape(Size size, Size round) {
  auto shape = Image::Create(size.cx, size.cy);
  if (!shape) return nullptr;
  cairo_t* cr = cairo_create(shape->surface());
  for (const Rect& band : RoundedOutline(size, round))
    cairo_rectangle(cr, band.left, band.top, band.width(), band.height());
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(shape->surface());
  return shape;
}

}  // namespace uikit::detail
