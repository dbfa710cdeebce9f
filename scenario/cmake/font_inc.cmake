# cmake -DINPUT=vga-font.bin -DOUTPUT=vga_font.inc -P font_inc.cmake
# The font's 256 glyphs of 16 row bytes as an array initialiser, a glyph to
# a line.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
if(NOT length EQUAL 8192)
  message(FATAL_ERROR "${INPUT}: expected 4096 bytes, found ${length}/2")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 glyph)
string(REGEX REPLACE "(${glyph})" "{\\1},\n" body "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
