/*
 * Reads a PSF font from memory into a PsfFont. ReadPsf tells the versions apart by their first
 * bytes, fills in the sizes, copies the bitmaps and then reads the Unicode table if the flags
 * announce one. That order matters: TakeBitmaps needs the sizes, and the table is found by the
 * length of the copied bitmaps. The helpers set error themselves, so ReadPsf only has to return
 * nothing when they fail.
 */
#include "font/psf.h"

#include <utf8.h>

#include <algorithm>

namespace font {

namespace {

constexpr std::uint8_t kPsf1Magic[] = {0x36, 0x04};
constexpr std::uint8_t kPsf2Magic[] = {0x72, 0xB5, 0x4A, 0x86};
constexpr int kPsf1Mode512 = 0x01;
constexpr int kPsf1ModeTable = 0x06;  // HASTAB or HASSEQ
constexpr std::uint32_t kPsf2HasTable = 0x01;

std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t at) {
  // The caller makes sure four bytes are there. The top byte is widened to unsigned first, as
  // shifting it as an int could reach the sign bit.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

bool TakeBitmaps(std::span<const std::uint8_t> data, std::size_t at, PsfFont* font,
                 std::string* error) {
  std::size_t size = static_cast<std::size_t>(font->glyph_count) * font->height * font->bytes_per_row;
  // Testing at first keeps the subtraction from wrapping below zero.
  if (at > data.size() || data.size() - at < size) return Fail(error, "the glyphs are cut short");
  font->bitmaps.assign(data.begin() + at, data.begin() + at + size);
  return true;
}

// emplace leaves an existing entry alone, so the lowest glyph that claims a character keeps it.
void Map(PsfFont* font, char32_t c, int glyph) { font->glyph_for.emplace(c, glyph); }

// Version 1: 16-bit entries per glyph, 0xFFFE before its sequences, 0xFFFF
// after them.
bool ReadTable1(std::span<const std::uint8_t> d, std::size_t at, PsfFont* font, std::string* error) {
  for (int glyph = 0; glyph < font->glyph_count; ++glyph) {
    bool in_sequences = false;
    while (true) {
      // Reached too when a glyph's closing 0xFFFF is missing, since the table must have one for
      // all glyphs, even those without characters.
      if (at + 2 > d.size()) return Fail(error, "the Unicode table is cut short");
      char32_t entry = d[at] | d[at + 1] << 8;
      at += 2;
      if (entry == 0xFFFF) break;
      if (entry == 0xFFFE) {
        in_sequences = true;
      } else if (!in_sequences) {
        Map(font, entry, glyph);
      }
    }
  }
  return true;
}

// Version 2: UTF-8 per glyph, 0xFE before its sequences, 0xFF after them.
bool ReadTable2(std::span<const std::uint8_t> d, std::size_t at, PsfFont* font, std::string* error) {
  for (int glyph = 0; glyph < font->glyph_count; ++glyph) {
    bool in_sequences = false;
    while (true) {
      if (at >= d.size()) return Fail(error, "the Unicode table is cut short");
      std::uint8_t lead = d[at];
      // 0xFF and 0xFE never occur in UTF-8, so they can be tested before decoding.
      if (lead == 0xFF) {
        ++at;
        break;
      }
      if (lead == 0xFE) {
        in_sequences = true;
        ++at;
        continue;
      }
      auto it = d.begin() + static_cast<std::ptrdiff_t>(at);
      char32_t c = 0;
      try {
        // Moves it past one character, three bytes for E2 94 80. Sequences are decoded as well, so
        // bad UTF-8 in them also refuses the font.
        c = static_cast<char32_t>(utf8::next(it, d.end()));
      } catch (const utf8::exception&) {
        return Fail(error, "bad UTF-8 in the Unicode table");
      }
      at = static_cast<std::size_t>(it - d.begin());
      if (!in_sequences) Map(font, c, glyph);
    }
  }
  return true;
}

}  // namespace

std::optional<PsfFont> ReadPsf(std::span<const std::uint8_t> d, std::string* error) {
  auto fail = [error](std::string message) -> std::optional<PsfFont> {
    *error = std::move(message);
    return std::nullopt;
  };
  PsfFont font;
  if (d.size() >= 4 && std::equal(std::begin(kPsf1Magic), std::end(kPsf1Magic), d.begin())) {
    int mode = d[2];
    font.glyph_count = mode & kPsf1Mode512 ? 512 : 256;
    font.width = 8;
    font.height = d[3];
    font.bytes_per_row = 1;
    if (font.height == 0) return fail("the glyphs have no rows");
    if (!TakeBitmaps(d, 4, &font, error)) return std::nullopt;
    if (mode & kPsf1ModeTable && !ReadTable1(d, 4 + font.bitmaps.size(), &font, error)) return std::nullopt;
    return font;
  }
  if (d.size() >= 32 && std::equal(std::begin(kPsf2Magic), std::end(kPsf2Magic), d.begin())) {
    std::uint32_t header = Le32(d, 8), flags = Le32(d, 12), count = Le32(d, 16);
    std::uint32_t glyph_size = Le32(d, 20), height = Le32(d, 24), width = Le32(d, 28);
    // Checked before the casts to int; the limits also keep the bitmap size small, at most 65536 *
    // 64 * 8 bytes.
    if (width == 0 || height == 0 || count == 0 || width > 64 || height > 64 || count > 65536) {
      return fail("the glyph sizes are out of range");
    }
    font.glyph_count = static_cast<int>(count);
    font.width = static_cast<int>(width);
    font.height = static_cast<int>(height);
    // Rows are padded to whole bytes: width 9 gives 16 / 8 = 2, and with height 2 the glyph size
    // must be 4.
    font.bytes_per_row = static_cast<int>((width + 7) / 8);
    if (glyph_size != height * static_cast<std::uint32_t>(font.bytes_per_row)) {
      return fail("the glyph size does not match width and height");
    }
    // The glyphs start where the file's own header size says, not at a fixed 32.
    if (!TakeBitmaps(d, header, &font, error)) return std::nullopt;
    if (flags & kPsf2HasTable && !ReadTable2(d, header + font.bitmaps.size(), &font, error)) {
      return std::nullopt;
    }
    return font;
  }
  return fail("not a PSF font");
}

}  // namespace font
