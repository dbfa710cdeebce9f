// Build step: picks the glyph of every code page 437 byte out of console
// fonts through their Unicode tables, and writes them as 256 glyphs of 16
// rows, one byte a row: the page's font. A character comes from the first
// font that has it (the VGA font lacks the Danish PC's ø and Ø).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/psf.h"
#include "sim/cp437.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vga_font OUT.bin FONT.psf [MORE.psf...]\n");
    return 2;
  }
  std::vector<font::PsfFont> fonts;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::optional<font::PsfFont> font = font::ReadPsf(data, &error);
    if (!font) {
      std::fprintf(stderr, "vga_font: %s: %s\n", argv[i], error.c_str());
      return 1;
    }
    if (font->width != 8 || font->height != 16) {
      std::fprintf(stderr, "vga_font: %s: %dx%d glyphs, expected 8x16\n", argv[i], font->width,
                   font->height);
      return 1;
    }
    fonts.push_back(std::move(*font));
  }
  std::vector<std::uint8_t> out;
  for (int byte = 0; byte < 256; ++byte) {
    char32_t c = sim::Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    const font::PsfFont* source = nullptr;
    for (const font::PsfFont& font : fonts) {
      if (font.glyph_for.count(c)) {
        source = &font;
        break;
      }
    }
    if (!source) {
      std::fprintf(stderr, "vga_font: no font has a glyph for U+%04X (byte %d)\n",
                   static_cast<unsigned>(c), byte);
      return 1;
    }
    std::span<const std::uint8_t> rows = source->Glyph(source->glyph_for.at(c));
    out.insert(out.end(), rows.begin(), rows.end());
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "vga_font: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
