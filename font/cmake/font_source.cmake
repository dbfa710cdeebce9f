# cmake -DINPUT=vga-font.bin -DOUTPUT=vga_font.cpp -P font_source.cmake
# The font's 256 glyphs of 16 row bytes as font::kVgaFont, a glyph to a line.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
if(NOT length EQUAL 8192)
  message(FATAL_ERROR "${INPUT}: expected 4096 bytes, found ${length}/2")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 glyph)
string(REGEX REPLACE "(${glyph})" "    \\1\n" body "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"font/vga_font.h\"

namespace font {
const std::array<std::uint8_t, 256 * kGlyphHeight> kVgaFont = {
${body}};
}  // namespace font
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
