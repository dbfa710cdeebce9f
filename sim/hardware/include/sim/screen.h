// The PC's text screen: 80 by 25 cells of (character byte, attribute byte),
// and the hardware cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  Cell At(int col, int row) const { return cells_[row * kColumns + col]; }
  // Every cell, row by row.
  const std::array<Cell, kColumns * kRows>& Cells() const { return cells_; }
  // Writes outside the screen are ignored.
  void Set(int col, int row, Cell cell);
  // As Set for each of n bytes in attr, from col along the row.
  void SetRun(int col, int row, const std::uint8_t* bytes, int n, std::uint8_t attr);
  // SetRun's short way for a caller that has checked its bounds: 1 to 8
  // cells from cell index at, all on one row, at + 8 <= kColumns * kRows,
  // and 8 bytes readable at bytes, those past n ignored.
  void SetRunWithin(int at, const std::uint8_t* bytes, int n, std::uint8_t attr);
  // FillRect's way for a caller that has checked its bounds: 8 to kColumns
  // cells from cell index at, all on one row.
  void FillRowWithin(int at, int n, Cell cell);
  void Fill(Cell cell);
  // Rectangles are inclusive and clipped to the screen.
  void FillRect(int left, int top, int right, int bottom, Cell cell);
  // Moves rows top+1..bottom of the rectangle up one row and fills its
  // bottom row with blank.
  void ScrollUp(int left, int top, int right, int bottom, Cell blank);

  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  bool CursorVisible() const { return cursor_visible_; }
  void SetCursor(int x, int y, bool visible);

  // Grows with every change of a cell or the cursor, so front ends redraw
  // only when something changed.
  std::uint64_t Version() const { return version_; }

  // The runtime's console output at the hardware cursor, as the BIOS
  // teletype does it: CR to column 0, LF down a row, BS left a cell (not
  // erasing, not past column 0); other bytes shown in attr, wrapping after
  // column 79. Moving below row 24 scrolls the whole screen.
  void Teletype(std::string_view text, std::uint8_t attr = 7);

  // One row as the glyphs the terminal shows (code page 437; byte 0 as a
  // blank), in UTF-8, trailing blanks kept.
  std::string RowUtf8(int row) const;
  // All 25 rows, each followed by a newline.
  std::string DumpUtf8() const;

 private:
  void TeletypeNewLine();
  // FillRect past its way for a wide rectangle on the screen.
  [[gnu::noinline]] void FillClipped(int left, int top, int right, int bottom, Cell cell);
  // SetRun past its short way.
  [[gnu::noinline]] void SetLongRun(int col, int row, const std::uint8_t* bytes, int n,
                                    std::uint8_t attr);

  std::array<Cell, kColumns * kRows> cells_{};
  int cursor_x_ = 0, cursor_y_ = 0;
  bool cursor_visible_ = false;
  std::uint64_t version_ = 0;
};

}  // namespace sim
