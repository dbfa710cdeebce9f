// The board's character set as the VGA draws it: for front ends that draw
// pixels (the page's screen, the screenshots).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace font {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

// The glyph of every code page 437 byte, 16 row bytes each, top row first,
// the leftmost pixel in bit 7.
extern const std::array<std::uint8_t, 256 * kGlyphHeight> kVgaFont;

inline std::span<const std::uint8_t, kGlyphHeight> VgaGlyph(std::uint8_t byte) {
  return std::span<const std::uint8_t, kGlyphHeight>(kVgaFont.data() + byte * kGlyphHeight,
                                                     kGlyphHeight);
}

}  // namespace font
