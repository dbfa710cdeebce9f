#include "terminal/layout.h"

#include <algorithm>

namespace terminal {

namespace {

constexpr int kRows = sim::Screen::kRows;

// Code page 437's single and double frame corners and sides.
bool IsSide(std::uint8_t ch) { return ch == 0xB3 || ch == 0xBA; }
bool IsTopCorner(std::uint8_t ch) { return ch == 0xDA || ch == 0xC9; }
bool IsBottomCorner(std::uint8_t ch) { return ch == 0xC0 || ch == 0xC8; }

}  // namespace

void CursorWindowRows(const sim::Screen& screen, int* top, int* bottom) {
  const int row = std::clamp(screen.CursorY(), 0, kRows - 1);
  *top = *bottom = row;
  // The left side of the frame on the cursor's row, then its corners.
  int side = std::clamp(screen.CursorX(), 0, sim::Screen::kColumns - 1);
  while (side >= 0 && !IsSide(screen.At(side, row).ch)) --side;
  if (side < 0) return;
  int up = row;
  while (up >= 0 && !IsTopCorner(screen.At(side, up).ch)) --up;
  int down = row;
  while (down < kRows && !IsBottomCorner(screen.At(side, down).ch)) ++down;
  if (up >= 0) *top = up;
  if (down < kRows) *bottom = down;
}

Layout LayoutFor(int cols, int rows, int panel_rows, const bool* status_wanted,
                 const sim::Screen& screen, int first_row) {
  Layout layout;
  if (cols > kMaxSide || rows > kMaxSide) {
    layout.fit = Layout::kTooLarge;
    return layout;
  }
  if (cols < sim::Screen::kColumns || rows < kMinRows) return layout;
  if (rows >= kRows + panel_rows) {
    layout.fit = Layout::kFull;
    layout.board_rows = kRows;
    return layout;
  }
  layout.fit = Layout::kFolded;
  layout.status_line = status_wanted ? *status_wanted : rows > kRows;
  layout.board_rows = std::min(kRows, rows - (layout.status_line ? 1 : 0));
  if (layout.board_rows == kRows) return layout;

  // Scrolled as little as keeps the cursor's window in view; a window taller
  // than the band keeps the cursor's row in it.
  int top = 0, bottom = 0;
  CursorWindowRows(screen, &top, &bottom);
  if (bottom - top + 1 > layout.board_rows) top = bottom = std::clamp(screen.CursorY(), 0, kRows - 1);
  first_row = std::min(first_row, top);
  first_row = std::max(first_row, bottom - layout.board_rows + 1);
  layout.first_row = std::clamp(first_row, 0, kRows - layout.board_rows);
  return layout;
}

}  // namespace terminal
