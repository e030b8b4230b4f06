/*
 * Finds the pixel size and scale of the monitor in the middle of an X11 desktop.
 * GetScreenResolution opens its own connection, asks RandR for the active CRTC at the centre point
 * and falls back to the size of the whole screen when none is found there. The scale is read
 * separately from the resource database, so it does not depend on which monitor was chosen.
 * Without a display, the result keeps its default values.
 */
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

#include "platform/system_probes.h"

namespace platform {

namespace {

// Xft.dpi / 96 from the resource database the desktop publishes on the root window.
double DisplayScale(Display* display) {
  // The string belongs to the display connection, so it is not freed here and must be read before
  // XCloseDisplay.
  const char* resources = XResourceManagerString(display);
  if (!resources) return 1.0;
  XrmInitialize();
  double scale = 1.0;
  if (XrmDatabase database = XrmGetStringDatabase(resources)) {
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      // A value of 144 gives 1.5; text that is not a number parses as 0 and leaves the scale at 1.
      const double dpi = std::strtod(value.addr, nullptr);
      if (dpi > 0) scale = dpi / 96.0;
    }
    XrmDestroyDatabase(database);
  }
  return scale;
}

// Size of the active CRTC that holds the point; false when none does.
bool MonitorAt(Display* display, Window root, int x, int y, int* width, int* height) {
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return false;
  bool found = false;
  for (int i = 0; i < resources->ncrtc && !found; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
    if (!crtc) continue;
    // The right and bottom edges are exclusive: a 1920 wide CRTC at x 0 holds 0 to 1919, and 1920
    // belongs to its neighbour.
    if (crtc->mode != None && crtc->width > 0 && crtc->height > 0 && x >= crtc->x && y >= crtc->y &&
        x < crtc->x + static_cast<int>(crtc->width) &&
        y < crtc->y + static_cast<int>(crtc->height)) {
      *width = static_cast<int>(crtc->width);
      *height = static_cast<int>(crtc->height);
      found = true;
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return found;
}

}  // namespace

ScreenResolution GetScreenResolution() {
  ScreenResolution result;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return result;
  Display* display = XOpenDisplay(name);
  if (!display) return result;
  const int screen = DefaultScreen(display);
  const int screenWidth = DisplayWidth(display, screen);
  const int screenHeight = DisplayHeight(display, screen);
  // Two 1920 wide monitors side by side make a screen of 3840, whose centre x of 1920 falls on the
  // right one.
  if (!MonitorAt(display, RootWindow(display, screen), screenWidth / 2, screenHeight / 2,
                 &result.width, &result.height)) {
    result.width = screenWidth;
    result.height = screenHeight;
  }
  result.scale = DisplayScale(display);
  XCloseDisplay(display);
  return result;
}

}  // namespace platform
