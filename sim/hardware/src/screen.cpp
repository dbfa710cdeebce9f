#include "sim/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/cp437.h"

namespace sim {

void Screen::Set(int col, int row, Cell cell) {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
  Cell& target = cells_[row * kColumns + col];
  if (target == cell) return;
  target = cell;
  ++version_;
}

void Screen::SetRun(int col, int row, const std::uint8_t* bytes, int n, std::uint8_t attr) {
  if (row < 0 || row >= kRows) return;
  Cell* line = cells_.data() + row * kColumns;
  for (int i = 0; i < n; ++i, ++col) {
    if (col < 0 || col >= kColumns) continue;
    const Cell cell{bytes[i], attr};
    if (line[col] == cell) continue;
    line[col] = cell;
    ++version_;
  }
}

void Screen::Fill(Cell cell) { FillRect(0, 0, kColumns - 1, kRows - 1, cell); }

namespace {

// A cell as one 16-bit word, so a row is compared and written in wide steps.
using Word = std::uint16_t;
static_assert(sizeof(Cell) == sizeof(Word));

Word AsWord(Cell cell) { return std::bit_cast<Word>(cell); }

// Writes n cells from source (or all of them as fill when source is null) and
// returns how many changed.
int WriteRow(Cell* line, const Cell* source, Cell fill, int n) {
  Word now[Screen::kColumns];
  Word next[Screen::kColumns];
  std::memcpy(now, line, n * sizeof(Word));
  if (source != nullptr) {
    std::memcpy(next, source, n * sizeof(Word));
  } else {
    std::fill_n(next, n, AsWord(fill));
  }
  int changed = 0;
  for (int i = 0; i < n; ++i) changed += now[i] != next[i];
  if (changed != 0) std::memcpy(line, next, n * sizeof(Word));
  return changed;
}

}  // namespace

// The version grows by one for each changed cell, as Set would make it.
void Screen::FillRect(int left, int top, int right, int bottom, Cell cell) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kColumns - 1);
  bottom = std::min(bottom, kRows - 1);
  if (left > right) return;
  for (int row = top; row <= bottom; ++row) {
    version_ += WriteRow(cells_.data() + row * kColumns + left, nullptr, cell, right - left + 1);
  }
}

void Screen::ScrollUp(int left, int top, int right, int bottom, Cell blank) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kColumns - 1);
  bottom = std::min(bottom, kRows - 1);
  if (left > right) return;
  for (int row = top; row < bottom; ++row) {
    Cell* line = cells_.data() + row * kColumns + left;
    version_ += WriteRow(line, line + kColumns, Cell{}, right - left + 1);
  }
  FillRect(left, bottom, right, bottom, blank);
}

void Screen::SetCursor(int x, int y, bool visible) {
  if (x == cursor_x_ && y == cursor_y_ && visible == cursor_visible_) return;
  cursor_x_ = x;
  cursor_y_ = y;
  cursor_visible_ = visible;
  ++version_;
}

void Screen::TeletypeNewLine() {
  if (cursor_y_ < kRows - 1) {
    SetCursor(cursor_x_, cursor_y_ + 1, cursor_visible_);
  } else {
    ScrollUp(0, 0, kColumns - 1, kRows - 1, Cell{' ', 7});
  }
}

void Screen::Teletype(std::string_view text, std::uint8_t attr) {
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '\r':
        SetCursor(0, cursor_y_, cursor_visible_);
        break;
      case '\n':
        TeletypeNewLine();
        break;
      case '\b':
        if (cursor_x_ > 0) SetCursor(cursor_x_ - 1, cursor_y_, cursor_visible_);
        break;
      default:
        Set(cursor_x_, cursor_y_, Cell{byte, attr});
        if (cursor_x_ < kColumns - 1) {
          SetCursor(cursor_x_ + 1, cursor_y_, cursor_visible_);
        } else {
          SetCursor(0, cursor_y_, cursor_visible_);
          TeletypeNewLine();
        }
        break;
    }
  }
}

std::string Screen::RowUtf8(int row) const {
  std::string out;
  out.reserve(kColumns);
  for (int col = 0; col < kColumns; ++col) out += Cp437ToUtf8(At(col, row).ch);
  return out;
}

std::string Screen::DumpUtf8() const {
  std::string out;
  for (int row = 0; row < kRows; ++row) {
    out += RowUtf8(row);
    out += '\n';
  }
  return out;
}

}  // namespace sim
