// make_icons - the desktop icons: the robot's head from the skin's own
// background, or a disk's whole artwork, as PNG files with transparency.
//
//   make_icons [--outline OUTLINE_RGN] BACKGROUND_BMP OUTPUT_DIR SIZE...
//
// Reads the background bitmap that make_skin drew and writes
// OUTPUT_DIR/<SIZE>.png for each size, a square picture of that many pixels.
// Black is the skin's "nothing here" (the window outline leaves it out), so
// it becomes transparent. The head is cut out at its drawn size, 128 pixels,
// and box-filtered to each size: 128 is the art itself, 256 doubles every
// pixel (the skin is pixel art, so it stays crisp), smaller sizes average.
// With --outline (a disk's own artwork, whose parts this program cannot
// know) the icon is the whole window as the outline shows it, black that the
// artwork encloses included, centred in a square as wide as its longer side
// and box-filtered the same way.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The robot's head with antenna, ears and neck, in background pixels; below
// it begins the body.
constexpr int HEAD_LEFT = 99, HEAD_TOP = 0, HEAD_RIGHT = 227, HEAD_BOTTOM = 116;
constexpr int HEAD_MIDDLE_X = 163, HEAD_MIDDLE_Y = 60;
constexpr int ART_SIZE = 128;  // the square the head is centred in
static_assert(HEAD_RIGHT - HEAD_LEFT <= ART_SIZE && HEAD_BOTTOM - HEAD_TOP <= ART_SIZE,
              "the head fits the icon's square");

struct Rgba {
  double red, green, blue, alpha;  // colour premultiplied by alpha, all 0..1
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;  // rows top-down
  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool read_file(const char* path, std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// An uncompressed, bottom-up, 8-bit palettized BMP as make_skin writes it.
bool read_bmp(const char* path, Picture& picture) {
  std::vector<uint8_t> b;
  if (!read_file(path, b) || b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  uint32_t pixel_offset = le32(b, 10), info_size = le32(b, 14);
  int32_t width = static_cast<int32_t>(le32(b, 18)), height = static_cast<int32_t>(le32(b, 22));
  unsigned bits = b[28] | b[29] << 8;
  uint32_t compression = le32(b, 30), colours = le32(b, 46);
  if (bits != 8 || compression != 0 || width <= 0 || height <= 0) return false;
  if (colours == 0) colours = 256;
  size_t palette_at = 14 + static_cast<size_t>(info_size);
  size_t row_bytes = (static_cast<size_t>(width) + 3) / 4 * 4;
  if (colours > 256 || palette_at + 4 * colours > b.size() ||
      pixel_offset + row_bytes * height > b.size())
    return false;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<size_t>(width) * height, Rgba{});
  for (int y = 0; y < height; y++) {
    const uint8_t* row = &b[pixel_offset + row_bytes * (height - 1 - y)];
    for (int x = 0; x < width; x++) {
      if (row[x] >= colours) return false;
      const uint8_t* entry = &b[palette_at + 4 * row[x]];  // blue, green, red, unused
      bool black = entry[0] == 0 && entry[1] == 0 && entry[2] == 0;
      picture.at(x, y) =
          black ? Rgba{} : Rgba{entry[2] / 255.0, entry[1] / 255.0, entry[0] / 255.0, 1.0};
    }
  }
  return true;
}

// The head, centred in a transparent ART_SIZE square: the pixels inside the
// head's box that join up with its middle. The corner of the speech bubble
// reaches into the box but stands apart on black, so it stays out.
Picture cut_head(Picture& background) {
  int box_width = HEAD_RIGHT - HEAD_LEFT, box_height = HEAD_BOTTOM - HEAD_TOP;
  std::vector<bool> reached(static_cast<size_t>(box_width) * box_height, false);
  std::vector<std::pair<int, int>> pending = {{HEAD_MIDDLE_X, HEAD_MIDDLE_Y}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x < HEAD_LEFT || x >= HEAD_RIGHT || y < HEAD_TOP || y >= HEAD_BOTTOM) continue;
    size_t at = static_cast<size_t>(y - HEAD_TOP) * box_width + (x - HEAD_LEFT);
    if (reached[at] || background.at(x, y).alpha == 0) continue;
    reached[at] = true;
    pending.insert(pending.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }

  Picture head;
  head.width = head.height = ART_SIZE;
  head.pixels.assign(static_cast<size_t>(ART_SIZE) * ART_SIZE, Rgba{});
  int left = (ART_SIZE - box_width) / 2, top = (ART_SIZE - box_height) / 2;
  for (int y = 0; y < box_height; y++) {
    for (int x = 0; x < box_width; x++) {
      if (reached[static_cast<size_t>(y) * box_width + x])
        head.at(left + x, top + y) = background.at(HEAD_LEFT + x, HEAD_TOP + y);
    }
  }
  return head;
}

// The window's outline as make_skin writes it (RGNDATA: a 32-byte header
// whose third word counts the rectangles, then left, top, right and bottom
// of each): what lies inside stays, black as black; the rest becomes
// transparent.
bool keep_outline(const char* path, Picture& picture) {
  std::vector<uint8_t> b;
  if (!read_file(path, b) || b.size() < 32 || le32(b, 0) != 32) return false;
  size_t count = le32(b, 8);
  if (b.size() < 32 + 16 * count) return false;
  std::vector<bool> inside(picture.pixels.size(), false);
  for (size_t i = 0; i < count; i++) {
    auto edge = [&](int k, int limit) {
      return std::clamp(static_cast<int>(static_cast<int32_t>(le32(b, 32 + 16 * i + 4 * k))), 0,
                        limit);
    };
    int left = edge(0, picture.width), top = edge(1, picture.height);
    int right = edge(2, picture.width), bottom = edge(3, picture.height);
    for (int y = top; y < bottom; y++) {
      for (int x = left; x < right; x++) inside[static_cast<size_t>(y) * picture.width + x] = true;
    }
  }
  for (size_t i = 0; i < inside.size(); i++) {
    Rgba& p = picture.pixels[i];
    p = !inside[i] ? Rgba{} : p.alpha == 0 ? Rgba{0, 0, 0, 1} : p;
  }
  return true;
}

// The box around every pixel that is not transparent, centred in a
// transparent square.
Picture cut_whole(Picture& background) {
  int left = background.width, top = background.height, right = 0, bottom = 0;
  for (int y = 0; y < background.height; y++) {
    for (int x = 0; x < background.width; x++) {
      if (background.at(x, y).alpha == 0) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  Picture square;
  square.width = square.height = std::max({right - left, bottom - top, 1});
  square.pixels.assign(static_cast<size_t>(square.width) * square.height, Rgba{});
  int x0 = (square.width - (right - left)) / 2, y0 = (square.height - (bottom - top)) / 2;
  for (int y = top; y < bottom; y++) {
    for (int x = left; x < right; x++) square.at(x0 + x - left, y0 + y - top) = background.at(x, y);
  }
  return square;
}

// How much of the source cell [cell, cell + 1) the span [from, to) covers.
double overlap(int cell, double from, double to) {
  return std::max(0.0, std::min(to, cell + 1.0) - std::max(from, static_cast<double>(cell)));
}

// Box filter: every target pixel is the coverage-weighted mean of the source
// pixels under it (premultiplied, so transparent pixels add no colour).
Picture resample(Picture& source, int size) {
  Picture target;
  target.width = target.height = size;
  target.pixels.assign(static_cast<size_t>(size) * size, Rgba{});
  double scale = static_cast<double>(source.width) / size;
  for (int ty = 0; ty < size; ty++) {
    double y0 = ty * scale, y1 = (ty + 1) * scale;
    for (int tx = 0; tx < size; tx++) {
      double x0 = tx * scale, x1 = (tx + 1) * scale;
      Rgba sum{};
      double weight = 0;
      for (int sy = static_cast<int>(y0);
           sy < std::min(source.height, static_cast<int>(std::ceil(y1))); sy++) {
        for (int sx = static_cast<int>(x0);
             sx < std::min(source.width, static_cast<int>(std::ceil(x1))); sx++) {
          double w = overlap(sx, x0, x1) * overlap(sy, y0, y1);
          const Rgba& p = source.at(sx, sy);
          sum.red += w * p.red;
          sum.green += w * p.green;
          sum.blue += w * p.blue;
          sum.alpha += w * p.alpha;
          weight += w;
        }
      }
      if (weight > 0)
        target.at(tx, ty) =
            Rgba{sum.red / weight, sum.green / weight, sum.blue / weight, sum.alpha / weight};
    }
  }
  return target;
}

uint8_t to_byte(double value) {
  return static_cast<uint8_t>(std::lround(std::min(1.0, std::max(0.0, value)) * 255));
}

bool write_png(const std::string& path, Picture& picture) {
  std::vector<uint8_t> rgba;
  for (const Rgba& p : picture.pixels) {
    double a = p.alpha;
    rgba.push_back(a > 0 ? to_byte(p.red / a) : 0);
    rgba.push_back(a > 0 ? to_byte(p.green / a) : 0);
    rgba.push_back(a > 0 ? to_byte(p.blue / a) : 0);
    rgba.push_back(to_byte(a));
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* outline = nullptr;
  if (argc > 2 && std::string(argv[1]) == "--outline") {
    outline = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: make_icons [--outline OUTLINE_RGN] BACKGROUND_BMP OUTPUT_DIR SIZE...\n");
    return 2;
  }
  Picture background;
  if (!read_bmp(argv[1], background) ||
      (!outline && (background.width < HEAD_RIGHT || background.height < HEAD_BOTTOM))) {
    std::fprintf(stderr, "make_icons: %s is not the skin's background bitmap\n", argv[1]);
    return 1;
  }
  if (outline && !keep_outline(outline, background)) {
    std::fprintf(stderr, "make_icons: %s is not the skin's outline\n", outline);
    return 1;
  }
  Picture art = outline ? cut_whole(background) : cut_head(background);
  for (int i = 3; i < argc; i++) {
    int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "make_icons: bad size %s\n", argv[i]);
      return 2;
    }
    Picture icon = resample(art, size);
    if (!write_png(std::string(argv[2]) + "/" + argv[i] + ".png", icon)) return 1;
  }
  return 0;
}
