/*
 * Turns encoded image bytes into tightly packed RGBA pixels with a GdkPixbuf loader. A file is
 * read whole and takes the same path, with its name put before any decoding error.
 */
#include "image_decode.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gobject.hpp"

namespace shell::gtk {

namespace {

// GdkPixbuf rows may be padded and may lack alpha; RgbaImage has neither.
RgbaImage pixels_of(GdkPixbuf* decoded) {
  // FALSE means that no colour is made transparent, so an image without alpha becomes fully
  // opaque. The result has four bytes per pixel, which the copying below counts on.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* data = gdk_pixbuf_read_pixels(rgba.get());
  RgbaImage out{std::uint32_t(width), std::uint32_t(height), {}};
  out.pixels.reserve(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows start stride bytes apart, but only width * 4 are copied: at width 3 and stride 16, 12
    // bytes are taken and 4 skipped.
    const guint8* row = data + std::size_t(y) * stride;
    out.pixels.insert(out.pixels.end(), row, row + std::size_t(width) * 4);
  }
  return out;
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("cannot decode an image from no bytes"));
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* raw = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  GErrorPtr error(raw);
  raw = nullptr;
  // A loader must be closed before it is released, even after a failed write. In that case close
  // gets no error slot, so the first reason is the one reported.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
  if (!error)
    error.reset(raw);
  else if (raw)
    g_error_free(raw);
  // The loader owns this pixbuf, so the pixels are copied out while the loader still lives.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !decoded)
    return std::unexpected("cannot decode the image: " +
                           std::string(error ? error->message : "the bytes are in no known image format"));
  return pixels_of(decoded);
}

Result<RgbaImage> read_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read the image " + path.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = decode_image(bytes);
  if (!image) return std::unexpected(path.string() + ": " + image.error());
  return image;
}

}  // namespace shell::gtk
