// Draws the application's artwork and writes it as files:
//   <tray_dir>/<brand>_<mode>.png   the eight 44x44 tray images (idle ones greyscale with
//                                   alpha, the others indexed colour with a transparency table)
//   <icons_dir>/window-32x32.rgba   the window icon as raw 8-bit RGBA (4096 bytes)
//   <icons_dir>/<size>.png          the application icon at the sizes desktops and bundles use
// Shapes are tested at 8x8 points per pixel and averaged, so edges are smooth at every size.
//
// Usage: generate_icons <tray_dir> <icons_dir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

namespace {

struct Vec {
  double x, y;
};
struct Rgb {
  std::uint8_t r, g, b;
};
using Shape = std::function<bool(Vec)>;  // in the drawing's own units

// A layer paints its shape in its colour, or erases it (no colour): cut-outs and gaps.
struct Layer {
  Shape shape;
  std::optional<Rgb> colour;
};

struct Drawing {
  double units;  // the drawing spans [0, units] on both axes
  std::vector<Layer> layers;
};

struct Rgba {
  std::uint8_t r, g, b, a;
  auto operator<=>(const Rgba&) const = default;
};

double segment_distance(Vec p, Vec a, Vec b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// A line of the given width with round ends through the points.
Shape stroke(std::vector<Vec> points, double width) {
  return [points = std::move(points), r = width / 2](Vec p) {
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
      if (segment_distance(p, points[i], points[i + 1]) <= r) return true;
    return false;
  };
}

Shape circle(Vec c, double r) {
  return [=](Vec p) { return std::hypot(p.x - c.x, p.y - c.y) <= r; };
}

Shape rounded_rect(double x0, double y0, double x1, double y1, double r) {
  return [=](Vec p) {
    const double qx = std::max({x0 + r - p.x, p.x - (x1 - r), 0.0});
    const double qy = std::max({y0 + r - p.y, p.y - (y1 - r), 0.0});
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && std::hypot(qx, qy) <= r;
  };
}

Shape polygon(std::vector<Vec> points) {
  return [points = std::move(points)](Vec p) {
    bool inside = false;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
      const Vec a = points[i], b = points[j];
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
  };
}

std::vector<Rgba> render(const Drawing& drawing, int size) {
  constexpr int kSamples = 8;
  std::vector<Rgba> out(std::size_t(size) * size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Vec p{(px + (sx + 0.5) / kSamples) * drawing.units / size,
                      (py + (sy + 0.5) / kSamples) * drawing.units / size};
          std::optional<Rgb> colour;
          for (const auto& layer : drawing.layers)
            if (layer.shape(p)) colour = layer.colour;
          if (!colour) continue;
          r += colour->r, g += colour->g, b += colour->b, a += 1;
        }
      }
      Rgba& o = out[std::size_t(py) * size + px];
      if (a == 0) continue;  // fully transparent stays all zero
      o = {std::uint8_t(std::lround(r / a)), std::uint8_t(std::lround(g / a)), std::uint8_t(std::lround(b / a)),
           std::uint8_t(std::lround(255 * a / (kSamples * kSamples)))};
    }
  }
  return out;
}

// ---- artwork -----------------------------------------------------------------------------

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kAmber{0xF5, 0xA6, 0x23};
constexpr Rgb kRed{0xFF, 0x3B, 0x30};
constexpr Rgb kHalvorineViolet{0xC0, 0x6C, 0xF2};
constexpr Rgb kPellwickViolet{0x8B, 0x5C, 0xF6};

// The Halvorine glyph on a 44-unit canvas: a thick upward chevron above a horizontal bar.
std::vector<Layer> halvorine_glyph(Rgb colour) {
  return {{stroke({{8, 25}, {22, 11}, {36, 25}}, 7.5), colour}, {rounded_rect(7, 31, 37, 38, 3.5), colour}};
}

// The Pellwick glyph: a cut gem with a flat top and a pointed bottom; its facet lines are cut
// out of the shape.
std::vector<Layer> pellwick_glyph(Rgb colour) {
  const double cut = 2.0;
  return {
      {polygon({{13, 6}, {31, 6}, {40, 16}, {22, 39}, {4, 16}}), colour},
      {stroke({{2, 16.5}, {42, 16.5}}, cut), std::nullopt},                  // girdle
      {stroke({{17.5, 6}, {15, 16.5}, {22, 40}}, cut), std::nullopt},        // left facets
      {stroke({{26.5, 6}, {29, 16.5}, {22, 40}}, cut), std::nullopt},        // right facets
  };
}

enum class Badge { none, amber, red, attention };

// A round badge at the lower right, set apart from the glyph by a transparent gap.
void add_badge(std::vector<Layer>& layers, Badge badge) {
  if (badge == Badge::none) return;
  const Vec c{34.5, 34.5};
  const double r = 8.5;
  layers.push_back({circle(c, r + 2.25), std::nullopt});
  layers.push_back({circle(c, r), badge == Badge::red ? kRed : kAmber});
  if (badge == Badge::attention) {
    layers.push_back({stroke({{c.x, c.y - 5}, {c.x, c.y + 0.8}}, 2.6), kWhite});
    layers.push_back({circle({c.x, c.y + 4.3}, 1.45), kWhite});
  }
}

struct TrayImage {
  const char* file;
  bool halvorine;
  std::optional<Badge> badge;  // none: the idle, black, greyscale image
};

constexpr std::array<TrayImage, 8> kTrayImages{{
    {"halvorine_idle.png", true, std::nullopt},
    {"halvorine_connecting.png", true, Badge::amber},
    {"halvorine_recording.png", true, Badge::red},
    {"halvorine_needs_attention.png", true, Badge::attention},
    {"pellwick_idle.png", false, std::nullopt},
    {"pellwick_connecting.png", false, Badge::amber},
    {"pellwick_recording.png", false, Badge::red},
    {"pellwick_needs_attention.png", false, Badge::attention},
}};

// The application icon on a unit canvas: a purple rounded square, darker towards the bottom,
// with a white upward chevron.
Drawing app_icon() {
  Drawing d{1.0, {}};
  constexpr int kBands = 24;
  const Rgb top{0xA8, 0x55, 0xF7}, bottom{0x6D, 0x28, 0xD9};
  for (int i = 0; i < kBands; ++i) {
    const double t = double(i) / (kBands - 1);
    const auto mix = [t](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (b - a) * t)); };
    const double y0 = 0.03 + 0.94 * i / kBands;
    d.layers.push_back({[y0, square = rounded_rect(0.03, 0.03, 0.97, 0.97, 0.22)](Vec p) {
                          return p.y >= y0 && square(p);
                        },
                        Rgb{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)}});
  }
  d.layers.push_back({stroke({{0.27, 0.62}, {0.5, 0.37}, {0.73, 0.62}}, 0.15), kWhite});
  return d;
}

// ---- files -------------------------------------------------------------------------------

struct PngWrite {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

bool write_png(const std::filesystem::path& path, int size, int colour_type, const std::vector<std::uint8_t>& rows,
               const std::vector<png_color>& palette = {}, const std::vector<png_byte>& alphas = {}) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  PngWrite w;
  if (!w.info) return false;
  png_structp png = w.png;
  png_infop info = w.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file.get());
  png_set_IHDR(png, info, size, size, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!alphas.empty()) png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  const std::size_t stride = rows.size() / size;
  for (int y = 0; y < size; ++y) png_write_row(png, rows.data() + y * stride);
  png_write_end(png, info);
  return true;
}

bool write_grey_alpha(const std::filesystem::path& path, int size, const std::vector<Rgba>& pixels) {
  std::vector<std::uint8_t> rows;
  for (const auto& p : pixels) rows.insert(rows.end(), {p.r, p.a});  // black shapes: grey is 0
  return write_png(path, size, PNG_COLOR_TYPE_GRAY_ALPHA, rows);
}

// Alpha is rounded to 16 levels so that every image fits a 256-entry palette.
bool write_indexed(const std::filesystem::path& path, int size, std::vector<Rgba> pixels) {
  std::map<Rgba, std::uint8_t> index;
  for (auto& p : pixels) {
    p.a = std::uint8_t(std::lround(p.a / 17.0) * 17);
    if (p.a == 0) p = {};
    index.emplace(p, 0);
  }
  if (index.size() > 256) {
    std::fprintf(stderr, "%s: %zu colours do not fit a palette\n", path.c_str(), index.size());
    return false;
  }
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  for (auto& [colour, i] : index) {
    i = std::uint8_t(palette.size());
    palette.push_back({colour.r, colour.g, colour.b});
    alphas.push_back(colour.a);
  }
  std::vector<std::uint8_t> rows;
  for (const auto& p : pixels) rows.push_back(index.at(p));
  return write_png(path, size, PNG_COLOR_TYPE_PALETTE, rows, palette, alphas);
}

bool write_rgba(const std::filesystem::path& path, int size, const std::vector<Rgba>& pixels) {
  std::vector<std::uint8_t> rows;
  for (const auto& p : pixels) rows.insert(rows.end(), {p.r, p.g, p.b, p.a});
  return write_png(path, size, PNG_COLOR_TYPE_RGB_ALPHA, rows);
}

bool write_raw(const std::filesystem::path& path, const std::vector<Rgba>& pixels) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(pixels.data(), sizeof(Rgba), pixels.size(), file.get()) == pixels.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <tray_dir> <icons_dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path tray_dir = argv[1], icons_dir = argv[2];
  std::filesystem::create_directories(tray_dir);
  std::filesystem::create_directories(icons_dir);
  bool ok = true;

  for (const auto& image : kTrayImages) {
    const Rgb violet = image.halvorine ? kHalvorineViolet : kPellwickViolet;
    Drawing d{44, image.halvorine ? halvorine_glyph(image.badge ? violet : kBlack)
                                  : pellwick_glyph(image.badge ? violet : kBlack)};
    if (image.badge) add_badge(d.layers, *image.badge);
    const auto pixels = render(d, 44);
    ok &= image.badge ? write_indexed(tray_dir / image.file, 44, pixels)
                      : write_grey_alpha(tray_dir / image.file, 44, pixels);
  }

  const Drawing icon = app_icon();
  ok &= write_raw(icons_dir / "window-32x32.rgba", render(icon, 32));
  struct Output {
    int size;
    const char* file;
  };
  // The bundle's files, then the desktop's icon theme sizes.
  for (const auto& [size, file] :
       std::initializer_list<Output>{{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}})
    ok &= write_rgba(icons_dir / file, size, render(icon, size));
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string edge = std::to_string(size);
    const auto dir = icons_dir / "hicolor" / (edge + "x" + edge) / "apps";
    std::filesystem::create_directories(dir);
    ok &= write_rgba(dir / "com.halvorine.desktop.png", size, render(icon, size));
  }
  return ok ? 0 : 1;
}
