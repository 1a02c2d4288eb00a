#include "image_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gobject.hpp"

namespace shell::gtk {

namespace {

enum class Refusal : std::uint8_t { no_bytes, undecodable, too_many_pixels, unreadable, not_a_file, too_many_bytes };

// What the page is told, with {path}, {found} and {limit} filled in.
constexpr std::array<std::pair<Refusal, std::string_view>, 6> kRefusals{{
    {Refusal::no_bytes, "cannot decode an image from no bytes"},
    {Refusal::undecodable, "cannot decode the image: {found}"},
    {Refusal::too_many_pixels, "cannot decode the image: {found} pixels is more than the {limit} an image may have"},
    {Refusal::unreadable, "cannot read the image {path}"},
    {Refusal::not_a_file, "cannot read the image {path}: it is not a regular file"},
    {Refusal::too_many_bytes, "cannot read the image {path}: {found} bytes is more than the {limit} an image file may have"},
}};

struct Told {
  std::string_view path;
  std::string found;
  std::uint64_t limit = 0;
};

std::unexpected<std::string> refuse(Refusal why, const Told& told = {}) {
  std::string text;
  for (const auto& [kind, form] : kRefusals)
    if (kind == why) text = form;
  for (const auto& [name, value] : {std::pair<std::string_view, std::string>{"{path}", std::string(told.path)},
                                    {"{found}", told.found},
                                    {"{limit}", std::to_string(told.limit)}})
    if (const auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return std::unexpected(std::move(text));
}

bool too_many_pixels(std::uint64_t width, std::uint64_t height) { return width * height > kMaxDecodedPixels; }

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The size an image's header gives, told before its pixels are made. A header over the limit
// is answered with no size at all, on which GdkPixbuf's loaders stop before allocating.
struct Header {
  int width = 0;
  int height = 0;
  bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* header = static_cast<Header*>(data);
  *header = {width, height, too_many_pixels(std::uint64_t(width), std::uint64_t(height))};
  if (header->refused) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A regular file's bytes, at most kMaxImageFileBytes. Nothing else is opened, so a FIFO, a
// socket or a device can never hold the main thread; a path swapped for one between the check
// and the opening is opened without waiting (O_NONBLOCK) and refused by the second check.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
  const Told named{path.native(), {}, 0};
  const auto checked = [&](const struct stat& st) -> Result<void> {
    if (!S_ISREG(st.st_mode)) return refuse(Refusal::not_a_file, named);
    if (std::uint64_t(st.st_size) > kMaxImageFileBytes)
      return refuse(Refusal::too_many_bytes, {named.path, std::to_string(st.st_size), kMaxImageFileBytes});
    return {};
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(Refusal::unreadable, named);
  if (auto ok = checked(st); !ok) return std::unexpected(ok.error());
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return refuse(Refusal::unreadable, named);
  if (auto ok = checked(st); !ok) return std::unexpected(ok.error());

  // Read to the end, which is later than the size said if the file grows meanwhile.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t(st.st_size));
  std::array<std::uint8_t, 1 << 16> chunk{};
  for (;;) {
    const auto n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(Refusal::unreadable, named);
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    if (bytes.size() > kMaxImageFileBytes)
      return refuse(Refusal::too_many_bytes, {named.path, std::to_string(bytes.size()), kMaxImageFileBytes});
  }
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return refuse(Refusal::no_bytes);
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  Header header;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &header);
  GError* raw = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  GErrorPtr error(raw);
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
  if (!error)
    error.reset(raw);
  else if (raw)
    g_error_free(raw);
  g_signal_handlers_disconnect_by_data(loader.get(), &header);
  if (header.refused)
    return refuse(Refusal::too_many_pixels, {{}, size_text(header.width, header.height), kMaxDecodedPixels});
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !decoded)
    return refuse(Refusal::undecodable, {{}, error ? error->message : "the bytes are in no known image format"});
  // A loader that tells the size only once it has decoded is held to the same limit.
  const int width = gdk_pixbuf_get_width(decoded), height = gdk_pixbuf_get_height(decoded);
  if (too_many_pixels(std::uint64_t(width), std::uint64_t(height)))
    return refuse(Refusal::too_many_pixels, {{}, size_text(width, height), kMaxDecodedPixels});
  return pixels_of(decoded);
}

Result<RgbaImage> read_image(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto image = decode_image(*bytes);
  if (!image) return std::unexpected(path.string() + ": " + image.error());
  return image;
}

}  // namespace shell::gtk
