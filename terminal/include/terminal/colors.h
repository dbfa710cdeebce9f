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

// The host's own texts (panel, marks, overlays) without colour: curses
// attributes that keep lit from dark and labels from the rest.
int MonochromeAttributes(std::uint8_t attr);

// NO_COLOR's value (null: unset): set and not empty turns the host's own
// colours off; the board's screen keeps its, which are content.
bool NoColorAsked(const char* value);

}  // namespace terminal
