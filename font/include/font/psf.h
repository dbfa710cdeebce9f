// PC screen fonts (PSF version 1 and 2), as the Linux console loads them,
// with the Unicode table that says which characters each glyph shows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace font {

struct PsfFont {
  int glyph_count = 0;
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  // glyph_count glyphs of height rows, each row bytes_per_row bytes, the
  // leftmost pixel in the top bit.
  std::vector<std::uint8_t> bitmaps;
  // Code point to the first glyph that shows it; sequences are left out.
  std::map<char32_t, int> glyph_for;

  std::span<const std::uint8_t> Glyph(int index) const {
    std::size_t size = static_cast<std::size_t>(height * bytes_per_row);
    return std::span(bitmaps).subspan(static_cast<std::size_t>(index) * size, size);
  }
};

// An uncompressed font file. Nothing and one line on anything malformed.
std::optional<PsfFont> ReadPsf(std::span<const std::uint8_t> data, std::string* error);

}  // namespace font
