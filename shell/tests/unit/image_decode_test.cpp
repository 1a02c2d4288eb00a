// Images a page hands over, bounded: a header that promises more pixels than an image may have
// is refused before any pixel is made (a small file could otherwise ask for gigabytes), and a
// path is read only when it is a regular file of a bounded size, so a FIFO or a device never
// holds the main thread. Real GdkPixbuf loaders, a real FIFO and real device files.
#include "linux/image_decode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/temp_dir.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void put_le(Bytes& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_be(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A 24-bit BMP of that size; its pixels (grey) only when asked for, since a header is all a
// loader needs to know the size.
Bytes bmp(std::uint32_t width, std::uint32_t height, bool pixels) {
  const std::uint32_t row = (width * 3 + 3) / 4 * 4;
  Bytes out{'B', 'M'};
  put_le(out, 54 + (pixels ? row * height : 0), 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, width, 4);
  put_le(out, height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, pixels ? row * height : 0, 4);
  for (int i = 0; i < 4; ++i) put_le(out, 0, 4);
  if (pixels) out.resize(out.size() + std::size_t(row) * height, 0x80);
  return out;
}

Bytes gif_header(std::uint16_t width, std::uint16_t height) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  put_le(out, width, 2);
  put_le(out, height, 2);
  out.insert(out.end(), {0x00, 0x00, 0x00});
  return out;
}

std::uint32_t crc32(const Bytes& data, std::size_t from) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < data.size(); ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG's signature, its header chunk and an empty first data chunk: enough for its size.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto chunk = [&](const char* type, const Bytes& body) {
    put_be(out, std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be(out, crc32(out, start));
  };
  Bytes ihdr;
  put_be(ihdr, width);
  put_be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {});
  return out;
}

std::string too_many(const char* size) {
  return std::string("cannot decode the image: ") + size + " pixels is more than the 16777216 an image may have";
}

TEST(ImageDecode, RefusesImagesWhoseHeaderPromisesTooManyPixels) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"a BMP of 20000x20000", bmp(20000, 20000, false), too_many("20000x20000")},
      {"a BMP one row past the limit", bmp(4096, 4097, false), too_many("4096x4097")},
      {"a PNG of 30000x30000", png_header(30000, 30000), too_many("30000x30000")},
      {"a GIF of 65535x65535", gif_header(65535, 65535), too_many("65535x65535")},
      {"no bytes", {}, "cannot decode an image from no bytes"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "cannot decode the image: "},
  };
  for (const auto& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().substr(0, c.error.size()), c.error) << c.name << ": " << image.error();
  }
  auto small = decode_image(bmp(3, 2, true));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 3u);
  EXPECT_EQ(small->height, 2u);
  Bytes grey;
  for (int i = 0; i < 3 * 2; ++i) grey.insert(grey.end(), {0x80, 0x80, 0x80, 0xff});
  EXPECT_EQ(small->pixels, grey);
}

// read_image on another thread: a FIFO that blocked it would otherwise hang the test. A writer
// then opens the FIFO so the reader can end.
Result<RgbaImage> read_within_seconds(const fs::path& path, bool* returned) {
  auto reading = std::async(std::launch::async, [path] { return read_image(path); });
  *returned = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!*returned) {
    const int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  return reading.get();
}

TEST(ImageDecode, ReadsOnlyRegularFilesOfABoundedSize) {
  const testing_support::TempDir dir("shell-image");
  const auto write = [](const fs::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  };
  const auto not_a_file = [](const fs::path& p) { return "cannot read the image " + p.string() + ": it is not a regular file"; };
  const struct {
    const char* name;
    std::function<fs::path()> make;
    std::function<std::string(const fs::path&)> error;
  } cases[] = {
      {"a FIFO no one writes to",
       [&] {
         const auto p = dir / "pipe.png";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       not_a_file},
      {"a link to that FIFO",
       [&] {
         const auto p = dir / "link.png";
         fs::create_symlink(dir / "pipe.png", p);
         return p;
       },
       not_a_file},
      {"a device", [] { return fs::path("/dev/zero"); }, not_a_file},
      {"a directory", [&] { return dir.path(); }, not_a_file},
      {"a missing file", [&] { return dir / "missing.png"; },
       [](const fs::path& p) { return "cannot read the image " + p.string(); }},
      {"a file one byte over 16 MiB",
       [&] {
         const auto p = write(dir / "big.bmp", bmp(2, 2, true));
         fs::resize_file(p, (std::uint64_t{16} << 20) + 1);
         return p;
       },
       [](const fs::path& p) {
         return "cannot read the image " + p.string() + ": 16777217 bytes is more than the 16777216 an image file may have";
       }},
      {"a small file promising too many pixels", [&] { return write(dir / "huge.bmp", bmp(20000, 20000, false)); },
       [](const fs::path& p) { return p.string() + ": " + too_many("20000x20000"); }},
  };
  for (const auto& c : cases) {
    const auto path = c.make();
    bool returned = false;
    auto image = read_within_seconds(path, &returned);
    EXPECT_TRUE(returned) << c.name << ": reading it did not return";
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error(), c.error(path)) << c.name;
  }
  auto small = read_image(write(dir / "small.bmp", bmp(3, 2, true)));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width * small->height, 6u);
}

}  // namespace
}  // namespace shell::gtk
