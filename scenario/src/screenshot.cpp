/*
 * Draws a text-mode screen as an image, stores images as PNG files, reads them back and finds the
 * first pixel where two of them differ. An image is a width, a height and three bytes per pixel,
 * packed row by row without padding; Render lays the bytes out so, and the PNG functions and the
 * comparison rely on it. libpng works in memory only, and the host functions do the file access.
 * The PNG functions report a failure as false with a text in *error.
 */
#include "scenario/screenshot.h"

#include <png.h>

#include <array>
#include <cstdio>

#include "host/files.h"
#include "sim/screen.h"

namespace scenario {

namespace {

// The 16 colours of the PC's text mode, as the VGA's default palette has
// them (brown is dark yellow with half green).
constexpr std::array<std::uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Far above the 640x400 of a screen; bounds what a reference can make us
// allocate.
constexpr std::size_t kMaxPngBytes = 16u << 20;
constexpr png_uint_32 kMaxSide = 4096;

// Into memory and then the file: libpng's own file writing would open a
// FIFO and wait.
int WriteTo(png_image* png, std::string* bytes, const void* pixels, const void* colormap) {
  // Encodes twice: with no buffer the first call only sets size, and the second fills a string of
  // that length. Both calls need the same pixels and colormap, or the size may not fit. A return
  // of 0 leaves the reason in png->message.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(png, nullptr, &size, 0, pixels, 0, colormap)) return 0;
  bytes->resize(size);
  return png_image_write_to_memory(png, bytes->data(), &size, 0, pixels, 0, colormap);
}

std::string Colour(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

}  // namespace

// Does no range check: x and y must lie inside the image. In an image 640 wide, pixel (2, 1)
// starts at byte (640 + 2) * 3 = 1926.
std::uint32_t Image::Pixel(int x, int y) const {
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

Image Render(const sim::Screen& screen) {
  Image image;
  image.width = sim::Screen::kColumns * kGlyphWidth;
  image.height = sim::Screen::kRows * kGlyphHeight;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    for (int col = 0; col < sim::Screen::kColumns; ++col) {
      const sim::Cell cell = screen.At(col, row);
      const std::uint32_t fg = kPalette[cell.attr & 0x0F];
      // Only three bits choose the background, so bit 7 of the attribute has no effect here: 0x1F
      // and 0x9F both give white on blue.
      const std::uint32_t bg = kPalette[(cell.attr >> 4) & 0x07];
      for (int y = 0; y < kGlyphHeight; ++y) {
        const std::uint8_t bits = font::VgaGlyph(cell.ch)[y];
        std::uint8_t* p =
            &image.rgb[((static_cast<std::size_t>(row) * kGlyphHeight + y) * image.width + col * kGlyphWidth) * 3];
        for (int x = 0; x < kGlyphWidth; ++x, p += 3) {
          // Bit 7 is the leftmost pixel. The glyph width must not exceed 8, or the shift count
          // would go negative.
          const std::uint32_t c = (bits >> (7 - x)) & 1 ? fg : bg;
          p[0] = static_cast<std::uint8_t>(c >> 16);
          p[1] = static_cast<std::uint8_t>(c >> 8);
          p[2] = static_cast<std::uint8_t>(c);
        }
      }
    }
  }
  return image;
}

bool WritePng(const Image& image, const std::string& path, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);

  // Indexed in the 16 colours when every pixel is one of them: a small file.
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(image.width) * image.height);
  bool indexed = true;
  for (std::size_t i = 0; i < indices.size() && indexed; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(image.rgb[i * 3]) << 16 | image.rgb[i * 3 + 1] << 8 |
                            image.rgb[i * 3 + 2];
    // Assumes a miss until the palette search hits. The first colour outside the palette ends the
    // outer loop with indexed false, and the partly filled indices then go unused.
    indexed = false;
    for (std::size_t k = 0; k < kPalette.size(); ++k) {
      if (kPalette[k] == c) {
        indices[i] = static_cast<std::uint8_t>(k);
        indexed = true;
        break;
      }
    }
  }
  int ok;
  std::string bytes;
  if (indexed) {
    std::uint8_t colormap[16 * 3];
    for (std::size_t k = 0; k < kPalette.size(); ++k) {
      colormap[k * 3] = static_cast<std::uint8_t>(kPalette[k] >> 16);
      colormap[k * 3 + 1] = static_cast<std::uint8_t>(kPalette[k] >> 8);
      colormap[k * 3 + 2] = static_cast<std::uint8_t>(kPalette[k]);
    }
    // This format takes one index byte per pixel and colormap entries in the order red, green,
    // blue, as filled in above.
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = 16;
    ok = WriteTo(&png, &bytes, indices.data(), colormap);
  } else {
    png.format = PNG_FORMAT_RGB;
    ok = WriteTo(&png, &bytes, image.rgb.data(), nullptr);
  }
  if (!ok) *error = "cannot write " + path + ": " + png.message;
  png_image_free(&png);
  std::string problem;
  // The file is touched only once the whole PNG is encoded, so a failure in libpng leaves an
  // earlier file as it was.
  if (ok && !host::WriteRegularFile(path, bytes, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return ok != 0;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  std::string bytes, problem;
  if (!host::ReadRegularFile(path, kMaxPngBytes, &bytes, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  // Checked before the pixels get their memory, as a small compressed file can declare huge sides.
  // At the limit the buffer is 4096 * 4096 * 3 bytes, or 48 MiB.
  if (png.width > kMaxSide || png.height > kMaxSide) {
    *error = "cannot read " + path + ": larger than " + std::to_string(kMaxSide) + "x" +
             std::to_string(kMaxSide) + " pixels";
    png_image_free(&png);
    return false;
  }
  // Asks libpng to convert whatever the file holds, such as the indexed form WritePng prefers, to
  // three bytes per pixel. It must be set before PNG_IMAGE_SIZE, which depends on it.
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means packed rows, as Pixel expects. On failure *image already has its new
  // size, so its content counts only when the result is true. After a success libpng has released
  // its own state.
  if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
    *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

// Empty when the images are equal. The sizes must be compared first, since Pixel would otherwise
// read past the smaller image. The search goes row by row from the top left; with 8x16 glyphs,
// pixel (17, 35) is reported in the cell at row 2, col 2.
std::string FirstDifference(const Image& expected, const Image& found) {
  if (expected.width != found.width || expected.height != found.height) {
    return "its size: " + std::to_string(found.width) + "x" + std::to_string(found.height) +
           " pixels, not " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  for (int y = 0; y < found.height; ++y) {
    for (int x = 0; x < found.width; ++x) {
      if (expected.Pixel(x, y) != found.Pixel(x, y)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") in the cell at row " +
               std::to_string(y / kGlyphHeight) + ", col " + std::to_string(x / kGlyphWidth) + ": " +
               Colour(found.Pixel(x, y)) + ", not " + Colour(expected.Pixel(x, y));
      }
    }
  }
  return {};
}

}  // namespace scenario
