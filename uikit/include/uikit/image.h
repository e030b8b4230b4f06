// Pictures held as Cairo image surfaces (32-bit premultiplied ARGB).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "uikit/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace uikit {

// The largest picture a skin may hold: 16384 pixels on a side and 16 Mpx (64 MiB) in all.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr long long kMaxPicturePixels = 16LL << 20;

class Image {
 public:
  // Takes over a reference to the surface.
  explicit Image(cairo_surface_t* surface);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // A transparent image of the given size.
  static std::shared_ptr<Image> Create(int width, int height);
  // Decodes PNG bytes; nullptr (and *error, when given) when they are not a PNG picture or
  // describe one larger than kMaxPictureSide or kMaxPicturePixels: the size is read from the
  // header before anything is allocated for the pixels.
  static std::shared_ptr<Image> FromPng(std::string_view bytes, std::string* error = nullptr);
  // Whether the bytes begin as a PNG picture within those limits (its header only: the pixels
  // are neither decoded nor checked); false with *error, when given, otherwise.
  static bool CheckPngHeader(std::string_view bytes, std::string* error = nullptr);
  static std::shared_ptr<Image> LoadPngFile(const std::string& path);

  // Pixels: a picture drawn for a HiDPI screen has scale() pixels per layout unit.
  int width() const;
  int height() const;
  // Pixels per layout unit: 2 for a skin's "name@2x.png", 1 otherwise.
  double scale() const { return scale_; }
  void SetScale(double scale) { scale_ = scale; }
  cairo_surface_t* surface() const { return surface_; }
  // Unpremultiplied 0xAARRGGBB of one pixel (0 outside the image).
  Color PixelAt(int x, int y) const;
  bool SavePng(const std::string& path) const;

 private:
  cairo_surface_t* surface_;
  double scale_ = 1.0;
};

}  // namespace uikit
