/*
 * Translates between the screen's code page 437 bytes and Unicode. One table of 256 code points
 * serves both ways: towards UTF-8 it is encoded once into ready strings, and from Unicode it is
 * searched for the byte.
 */
#include "sim/cp437.h"

#include <string>

namespace sim {

// Code page 437 as a Danish PC has it: bytes 155 and 157 are ø and Ø (the
// Nordic code page's only change), so that every Danish letter the operator
// types is echoed as itself.
const std::array<char32_t, 256> kCp437 = {
    // 0x00
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',
    U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',
    U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',
    U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',
    U'ÿ', U'Ö', U'Ü', U'ø', U'£', U'Ø', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',
    U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',
    U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',
    U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',
    U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',
    U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// Appends one code point in one to four bytes: the first tells the length, and each following byte
// carries six bits under a leading 10. U+00F8 becomes C3 B8, U+2500 becomes E2 94 80. The value is
// not checked for being a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

struct Utf8Table {
  std::array<std::string, 256> glyphs;
  Utf8Table() {
    for (int i = 0; i < 256; ++i) AppendUtf8(glyphs[i], kCp437[i]);
  }
};

const Utf8Table& Glyphs() {
  // Built at the first call and kept until the program ends, which is why Cp437ToUtf8 can hand out
  // views into it.
  static const Utf8Table table;
  return table;
}

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t byte) { return Glyphs().glyphs[byte]; }

// Returns the byte that shows c, or -1 if the code page has none, as for the cent sign, whose
// usual place holds ø here. Codes below 0x80 come back unchanged, control codes included: carriage
// return gives 13, although the table shows a note there.
int UnicodeToCp437(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  // Lookalikes with code points of their own share a byte with their twin: Greek beta goes to the
  // ß at 225, for example.
  switch (c) {
    case U'\u03B2': return 225;  // beta
    case U'\u03BC': return 230;  // mu
    case U'\u2126': return 234;  // ohm sign
    default: break;
  }
  // Byte 0 is left out because it only repeats the blank. The symbols at 1 to 31 and 127 can be
  // found, so U+263A gives 1.
  for (int i = 1; i < 256; ++i) {
    if (kCp437[i] == c) return i;
  }
  return -1;
}

}  // namespace sim
