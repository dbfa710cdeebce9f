// Code page 437, the PC's character set in text mode: every byte has a glyph,
// control codes 1 to 31 and 127 included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The glyph the screen shows for each byte. Byte 0 shows as a blank, so its
// entry is U+0020; byte 255 is the no-break space.
extern const std::array<char32_t, 256> kCp437;

inline char32_t Cp437ToUnicode(std::uint8_t byte) { return kCp437[byte]; }

// The glyph of a byte in UTF-8; the view points into static storage.
std::string_view Cp437ToUtf8(std::uint8_t byte);

// The byte for a character a front end received, or -1 if it has none.
// ASCII, control codes included, maps to itself (13 is Enter, not the note
// glyph); other characters map to the byte whose glyph they are. A few
// look-alikes map too: the Danish o-slash letters take the bytes Danish PCs
// give them (U+00F8 to 155, U+00D8 to 157), and Greek beta, mu and the ohm
// sign go to 225, 230 and 234.
int UnicodeToCp437(char32_t code_point);

// Appends code_point to out as UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace sim
