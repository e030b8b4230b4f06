// window-grab: waits for a top-level window of an X class to be mapped and painted, and saves what
// the X server shows of it as PNG. Used by the demo, the window benchmark and the screenshots.
//
//   window-grab --class LUMAREST_UI_Frame [--out FILE.png] [--timeout-ms N] [-- COMMAND ARGS...]
//
// Prints the milliseconds from its own start (with a command: from starting it) until the window
// was mapped and showed something other than its background ("painted"), then the file written.
// The command is left running. Exit 1 on time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

::Window FindByClass(Display* display, const std::string& className) {
  ::Window found = 0;
  std::function<void(::Window, int)> walk = [&](::Window parent, int depth) {
    ::Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        if (hint.res_class && className == hint.res_class) found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      if (!found && depth > 0) walk(children[i], depth - 1);
    }
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(display), 1);
  return found;
}

// The window's area as the screen shows it (what is on top included), or null while unmapped.
XImage* GrabShown(Display* display, ::Window window, int* x, int* y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return nullptr;
  ::Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
  return XGetImage(display, DefaultRootWindow(display), *x, *y, attributes.width, attributes.height,
                   AllPlanes, ZPixmap);
}

// Painted: more than one colour in the picture.
bool Painted(XImage* image) {
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < image->height; y += 3)
    for (int x = 0; x < image->width; x += 3)
      if (XGetPixel(image, x, y) != first) return true;
  return false;
}

bool SavePng(XImage* image, const std::string& path) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < image->width; ++x) row[x] = XGetPixel(image, x, y) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  std::string className, out;
  int timeoutMs = 10000;
  char** command = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (!std::strcmp(argv[i], "--")) {
      command = argv + i + 1;
      break;
    }
    if (i + 1 >= argc) break;
    if (!std::strcmp(argv[i], "--class")) className = argv[i + 1];
    if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    if (!std::strcmp(argv[i], "--timeout-ms")) timeoutMs = std::atoi(argv[i + 1]);
  }
  if (command && *command) {
    std::fflush(stdout);
    start = std::chrono::steady_clock::now();
    if (fork() == 0) {
      execvp(command[0], command);
      _exit(127);
    }
  }
  if (className.empty()) {
    std::fprintf(stderr, "usage: window-grab --class CLASS [--out FILE.png] [--timeout-ms N]\n");
    return 2;
  }
  Display* display = nullptr;
  while (!display) {
    display = XOpenDisplay(nullptr);
    if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return 1;
  }
  while (true) {
    if (::Window window = FindByClass(display, className)) {
      int x = 0, y = 0;
      if (XImage* image = GrabShown(display, window, &x, &y)) {
        if (Painted(image)) {
          const auto ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          std::printf("painted %.1f ms at %d,%d %dx%d\n", ms, x, y, image->width, image->height);
          std::fflush(stdout);
          if (!out.empty()) {
            if (!SavePng(image, out)) return 1;
            std::printf("saved %s\n", out.c_str());
          }
          XDestroyImage(image);
          XCloseDisplay(display);
          return 0;
        }
        XDestroyImage(image);
      }
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
      std::fprintf(stderr, "window-grab: no painted window of class %s\n", className.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
