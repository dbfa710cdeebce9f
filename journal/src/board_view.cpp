/*
 * Paints a board view onto a screen, cells first, then the cursor.
 */
#include "journal/board_view.h"

namespace journal {

void CopyScreen(const BoardView& view, sim::Screen& screen) {
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    for (int col = 0; col < sim::Screen::kColumns; ++col) {
      // Cells lie row by row: column 3 of row 2 is at 2 * kColumns + 3.
      screen.Set(col, row, view.cells[static_cast<std::size_t>(row * sim::Screen::kColumns + col)]);
    }
  }
  screen.SetCursor(view.cursor_x, view.cursor_y, view.cursor_visible);
}

}  // namespace journal
