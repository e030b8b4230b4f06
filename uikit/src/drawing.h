// Cairo drawing helpers shared by the controls and the window shape (internal).
#pragma once

#include <cairo.h>

#include <memory>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit::detail {

void SetSourceColor(cairo_t* cr, Color color);
// A rectangle with corners rounded by an ellipse of round.cx x round.cy (a plain rectangle when
// either is 0), as a new sub-path.
void RoundedRectangle(cairo_t* cr, const Rect& rect, Size round);

// The outline of a window of that size with round corners: opaque inside, transparent outside,
// without antialiasing (an X shape is one bit deep).
std::shared_ptr<Image> MakeRoundedShape(Size size, Size round);

// Makes the calling thread's Pango font map, whose first making has fontconfig read its
// configuration and font caches on a thread of Pango's own; called as a window starts being
// built, that reading overlaps the rest of the window's making instead of its first paint.
void PrepareTextRendering();

}  // namespace uikit::detail
