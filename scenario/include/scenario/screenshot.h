// The text screen as the board's VGA card shows it: 80x25 cells of 8x16
// pixels, in the 16 PC colours, written and compared as PNG files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "font/vga_font.h"

namespace sim {
class Screen;
}

namespace scenario {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel

  std::uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
};

using font::kGlyphHeight;
using font::kGlyphWidth;

// Foreground in attribute bits 0-3, background in bits 4-6; the blink bit is
// left out, as is the cursor.
Image Render(const sim::Screen& screen);

// On failure: false and why.
bool WritePng(const Image& image, const std::string& path, std::string* error);
bool ReadPng(const std::string& path, Image* image, std::string* error);

// Empty when the images are equal; else where the first differing pixel
// (row by row) is, with both colours.
std::string FirstDifference(const Image& expected, const Image& found);

}  // namespace scenario
