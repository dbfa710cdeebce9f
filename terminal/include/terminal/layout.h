// Where the board's 80x25 screen and the panel go in a terminal of a given
// size: the whole panel below the screen, or a one-line status line, or the
// screen scrolled to the cursor's window when even 25 rows do not fit.
#pragma once

#include "sim/screen.h"

namespace terminal {

struct Layout {
  enum Fit {
    kFull,      // the screen, and the panel below it
    kFolded,    // the screen (all of it or a band), and a status line if wanted
    kTooSmall,  // a message only; keys do not reach the board
    kTooLarge,  // more rows or columns than the screen library takes
  };
  Fit fit = kTooSmall;
  int board_rows = 0;   // rows of the board's screen shown, from first_row
  int first_row = 0;
  bool status_line = false;  // at row board_rows, under the board
  bool operator==(const Layout&) const = default;
};

// Fewer rows than this show the message: the cursor's window must fit.
constexpr int kMinRows = 10;
// Rows or columns beyond this are refused before the screen library sees
// them: its sizes are short integers and every cell is kept three times.
constexpr int kMaxSide = 1000;

// status_wanted: the user's choice in a folded layout (F12); without one, the
// status line shows where it hides no row of the board. first_row is the band
// shown before, kept unless the cursor's window left it.
Layout LayoutFor(int cols, int rows, int panel_rows, const bool* status_wanted,
                 const sim::Screen& screen, int first_row);

// The rows of the framed window around the cursor (frame included), or the
// cursor's row alone where no frame is found.
void CursorWindowRows(const sim::Screen& screen, int* top, int* bottom);

}  // namespace terminal
