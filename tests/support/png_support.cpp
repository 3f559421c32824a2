// png_support.cpp - libpng's simplified writer.
#include "tests/support/png_support.h"

#include <png.h>

#include <vector>

namespace png_test {

bool write_png(const std::string& path, int width, int height,
               const std::function<uint32_t(int x, int y)>& colour) {
  std::vector<uint8_t> rgb;
  // Pixels are packed top row first, three bytes each in red, green, blue order, as PNG_FORMAT_RGB
  // expects.
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint32_t c = colour(x, y);
      rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c)});
    }
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // The zero stride tells libpng that rows are packed without padding, width * 3 bytes each; null
  // means no colour map.
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace png_test
