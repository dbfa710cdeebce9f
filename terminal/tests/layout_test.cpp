#include <gtest/gtest.h>

#include "terminal/layout.h"

namespace terminal {
namespace {

// A framed window from row top to row bottom at columns 5 to 36, the cursor
// inside it on row cursor_row.
sim::Screen WithWindow(int top, int bottom, int cursor_row) {
  sim::Screen screen;
  screen.Set(5, top, {0xDA, 7});
  screen.Set(5, bottom, {0xC0, 7});
  for (int row = top + 1; row < bottom; ++row) screen.Set(5, row, {0xB3, 7});
  screen.SetCursor(10, cursor_row, true);
  return screen;
}

TEST(Layout, EachSizeGetsTheWholeScreenABandOrTheMessage) {
  const sim::Screen operator_window = WithWindow(2, 9, 7);
  const sim::Screen main_window = WithWindow(19, 23, 22);
  const sim::Screen tall_window = WithWindow(0, 24, 20);
  const bool on = true, off = false;
  struct Case {
    int cols, rows;
    const bool* status;
    const sim::Screen* screen;
    int first_row_before;
    Layout expected;
  };
  const Case cases[] = {
      {80, 27, nullptr, &operator_window, 0, {Layout::kFull, 25, 0, false}},
      {200, 60, &off, &operator_window, 0, {Layout::kFull, 25, 0, false}},
      {80, 26, nullptr, &operator_window, 0, {Layout::kFolded, 25, 0, true}},
      {80, 26, &off, &operator_window, 0, {Layout::kFolded, 25, 0, false}},
      {80, 25, nullptr, &operator_window, 0, {Layout::kFolded, 25, 0, false}},
      // The status line asked for at 80x25 hides a row: the band keeps the
      // cursor's window.
      {80, 25, &on, &operator_window, 0, {Layout::kFolded, 24, 0, true}},
      {80, 24, nullptr, &operator_window, 0, {Layout::kFolded, 24, 0, false}},
      {80, 24, &on, &main_window, 0, {Layout::kFolded, 23, 1, true}},
      {80, 12, nullptr, &main_window, 0, {Layout::kFolded, 12, 12, false}},
      // Kept where it was while the window stays in view.
      {80, 12, nullptr, &operator_window, 1, {Layout::kFolded, 12, 1, false}},
      {80, 12, nullptr, &operator_window, 5, {Layout::kFolded, 12, 2, false}},
      // A window taller than the band: the cursor's row stays in it.
      {80, 10, &on, &tall_window, 0, {Layout::kFolded, 9, 12, true}},
      {80, 9, nullptr, &operator_window, 0, {Layout::kTooSmall, 0, 0, false}},
      {79, 30, nullptr, &operator_window, 0, {Layout::kTooSmall, 0, 0, false}},
      {1, 1, nullptr, &operator_window, 0, {Layout::kTooSmall, 0, 0, false}},
      {1000, 1000, nullptr, &operator_window, 0, {Layout::kFull, 25, 0, false}},
      {1001, 30, nullptr, &operator_window, 0, {Layout::kTooLarge, 0, 0, false}},
      {80, 32768, nullptr, &operator_window, 0, {Layout::kTooLarge, 0, 0, false}},
      {65535, 65535, nullptr, &operator_window, 0, {Layout::kTooLarge, 0, 0, false}},
  };
  for (const Case& c : cases) {
    const Layout got = LayoutFor(c.cols, c.rows, 2, c.status, *c.screen, c.first_row_before);
    EXPECT_EQ(got, c.expected) << c.cols << "x" << c.rows << ": fit " << got.fit << ", rows "
                               << got.board_rows << " from " << got.first_row;
  }
}

TEST(Layout, TheCursorsWindowIsFoundByItsFrame) {
  int top = 0, bottom = 0;
  CursorWindowRows(WithWindow(12, 17, 14), &top, &bottom);
  EXPECT_EQ(top, 12);
  EXPECT_EQ(bottom, 17);
  sim::Screen bare;
  bare.SetCursor(3, 6, true);
  CursorWindowRows(bare, &top, &bottom);
  EXPECT_EQ(top, 6);
  EXPECT_EQ(bottom, 6);
}

}  // namespace
}  // namespace terminal
