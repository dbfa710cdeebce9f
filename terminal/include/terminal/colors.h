// PC text attributes as curses colours.
#pragma once

#include <cstdint>

namespace terminal {

struct CursesStyle {
  short fg;
  short bg;
  bool bold;  // stands for the bright half where the terminal has 8 colours
  bool operator==(const CursesStyle&) const = default;
};

// attr: foreground in bits 0-3 (bit 3 bright), background in bits 4-6; the
// blink bit 7 is ignored. colors: the terminal's COLORS.
CursesStyle StyleForAttribute(std::uint8_t attr, int colors);

}  // namespace terminal
