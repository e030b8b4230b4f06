// Cairo drawing helpers shared by the controls and the window shape (internal).
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit::detail {

void SetSourceColor(cairo_t* cr, Color color);
// A rectangle with corners rounded by an ellipse of round.cx x round.cy (a plain rectangle when
// either is 0), as a new sub-path.
void RoundedRectangle(cairo_t* cr, const Rect& rect, Size round);

// The outline of a window of that size with round corners (as RoundedRectangle draws it, the
// pixels whose centre lies inside), as rectangles sorted from the top, one per run of rows of the
// same width: what an X shape takes, with no picture to make and send.
std::vector<Rect> RoundedOutline(Size size, Size round);
// The same outline as a picture: opaque inside, transparent outside.
std::shared_ptr<Image> MakeRoundedShape(Size size, Size round);

// Makes the calling thread's Pango font map, whose first making has fontconfig read its
// configuration and font caches on a thread of Pango's own; called as a window starts being
// built, that reading overlaps the rest of the window's making instead of its first paint.
void PrepareTextRendering();

}  // namespace uikit::detail
