#include "terminal/colors.h"

#include <curses.h>

namespace terminal {

namespace {

// PC order: black, blue, green, cyan, red, magenta, brown, light grey.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

CursesStyle StyleForAttribute(std::uint8_t attr, int colors) {
  bool bright = (attr & 0x08) != 0;
  short fg = kPcToCurses[attr & 0x07];
  short bg = kPcToCurses[(attr >> 4) & 0x07];
  if (colors >= 16) return {static_cast<short>(bright ? fg + 8 : fg), bg, false};
  return {fg, bg, bright};
}

int MonochromeAttributes(std::uint8_t attr) {
  if (attr & 0x70) return A_REVERSE;
  if ((attr & 0x0F) == 0x08) return A_DIM;  // dark grey: unlit, or a hint
  return attr & 0x08 ? A_BOLD : A_NORMAL;
}

bool NoColorAsked(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace terminal
