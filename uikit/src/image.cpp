/*
 * Wraps a Cairo surface in an object that owns it, and converts between PNG data and pixels. The
 * factory methods pass their surface through Checked, so they return either a usable image or
 * null. For PNG bytes in memory the header is checked for size before Cairo decodes anything.
 */
#include "uikit/image.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace uikit {
namespace {

// A read position over bytes owned by the caller, which must outlive the decoding.
struct PngReader {
  std::string_view bytes;
  std::size_t offset = 0;
};

cairo_status_t ReadPngChunk(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // Cairo wants exactly length bytes, so a short rest is an error. Comparing with what remains,
  // not with offset + length, avoids an overflow; offset never exceeds the size.
  if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Takes over the surface whether it succeeds or not. Cairo reports failure through a surface in an
// error state, not a null pointer, and that surface is released here too.
std::shared_ptr<Image> Checked(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_shared<Image>(surface);
}

}  // namespace

// Takes over the caller's reference, which the destructor gives back.
Image::Image(cairo_surface_t* surface) : surface_(surface) {}

Image::~Image() { cairo_surface_destroy(surface_); }

std::shared_ptr<Image> Image::Create(int width, int height) {
  return Checked(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

std::shared_ptr<Image> Image::FromPng(std::string_view bytes, std::string* error) {
  if (!CheckPngHeader(bytes, error)) return nullptr;
  PngReader reader{bytes};
  auto image = Checked(cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader));
  if (!image && error) *error = "a damaged PNG picture";
  return image;
}

bool Image::CheckPngHeader(std::string_view bytes, std::string* error) {
  // The signature, then the IHDR chunk: length, type, width and height (big-endian).
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Puts the most significant byte first: 00 00 01 2C gives 300.
  auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  // The length test comes first because the two sizes read below occupy bytes 16 to 23.
  if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR") {
    if (error) *error = "not a PNG picture";
    return false;
  }
  std::uint32_t width = be32(16), height = be32(20);
  if (width == 0 || height == 0) {
    if (error) *error = "a PNG picture without pixels";
    return false;
  }
  // The product is formed in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass as small.
  if (width > kMaxPictureSide || height > kMaxPictureSide ||
      static_cast<unsigned long long>(width) * height > kMaxPicturePixels) {
    if (error) {
      *error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is larger than a skin picture may be";
    }
    return false;
  }
  return true;
}

std::shared_ptr<Image> Image::LoadPngFile(const std::string& path) {
  return Checked(cairo_image_surface_create_from_png(path.c_str()));
}

int Image::width() const { return cairo_image_surface_get_width(surface_); }
int Image::height() const { return cairo_image_surface_get_height(surface_); }

// Returns the colour with straight alpha, though Cairo stores it multiplied by alpha. Points
// outside the picture and other pixel formats give 0.
Color Image::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Cairo requires a flush before its pixels are read directly, so that pending drawing is
  // included.
  cairo_surface_flush(surface_);
  // In std::size_t: rows times stride of a large picture pass INT_MAX.
  const unsigned char* row = cairo_image_surface_get_data(surface_) +
                             static_cast<std::size_t>(y) *
                                 static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  cairo_format_t format = cairo_image_surface_get_format(surface_);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return 0;
  std::uint32_t pixel;
  std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, 4);
  // The top byte of this format is undefined, so the pixel is made opaque explicitly.
  if (format == CAIRO_FORMAT_RGB24) return pixel | 0xFF000000u;
  std::uint32_t alpha = pixel >> 24;
  if (alpha == 0) return 0;
  auto channel = [&](int shift) {
    std::uint32_t value = (pixel >> shift) & 0xFF;
    // Divides by alpha with rounding: a stored 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
    // cap keeps a channel larger than its alpha from spilling into its neighbour.
    return std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha) << shift;
  };
  return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

bool Image::SavePng(const std::string& path) const {
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace uikit
