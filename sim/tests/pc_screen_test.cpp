#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "sim/cp437.h"
#include "sim/random.h"
#include "sim/screen.h"

namespace sim {
namespace {

TEST(Cp437, GlyphsOfControlCodesFramesAndLetters) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0, " "},     {1, "☺"},    {8, "◘"},    {13, "♪"},   {27, "←"},
      {31, "▼"},    {32, " "},   {'A', "A"},  {'~', "~"},  {127, "⌂"},
      {0x86, "å"},  {0x91, "æ"}, {0x9B, "ø"}, {0x9D, "Ø"}, {0xB3, "│"}, {0xC4, "─"},
      {0xDA, "┌"},  {0xBF, "┐"}, {0xC0, "└"}, {0xD9, "┘"}, {0xDB, "█"},
      {0xE1, "ß"},  {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << "byte " << int(c.byte);
  }
}

TEST(Cp437, EveryByteButZeroHasItsOwnGlyphAndMapsBack) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    EXPECT_TRUE(seen.insert(kCp437[b]).second) << "glyph of " << b << " repeats";
    EXPECT_EQ(UnicodeToCp437(kCp437[b]), b);
  }
}

TEST(Cp437, ReverseLookupOfKeysFrontEndsSend) {
  EXPECT_EQ(UnicodeToCp437(U'æ'), 145);
  EXPECT_EQ(UnicodeToCp437(U'ø'), 155);
  EXPECT_EQ(UnicodeToCp437(U'å'), 134);
  EXPECT_EQ(UnicodeToCp437(U'Æ'), 146);
  EXPECT_EQ(UnicodeToCp437(U'Ø'), 157);
  EXPECT_EQ(UnicodeToCp437(U'Å'), 143);
  EXPECT_EQ(UnicodeToCp437(U'\r'), 13);
  EXPECT_EQ(UnicodeToCp437(U'\b'), 8);
  EXPECT_EQ(UnicodeToCp437(U' '), 32);
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'😀'), -1);
}

TEST(Screen, RowsShowGlyphs) {
  Screen screen;
  EXPECT_EQ(screen.RowUtf8(3), std::string(80, ' '));
  screen.Set(0, 3, {0xDA, 7});
  screen.Set(1, 3, {1, 7});
  screen.Set(2, 3, {0, 7});
  screen.Set(3, 3, {0x91, 7});
  screen.Set(79, 3, {'z', 7});
  EXPECT_EQ(screen.RowUtf8(3), "┌☺ æ" + std::string(75, ' ') + "z");
  const std::string dump = screen.DumpUtf8();
  EXPECT_NE(dump.find("┌☺ æ"), std::string::npos);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25);
}

TEST(Screen, VersionMovesOnlyWithChanges) {
  Screen screen;
  auto v = screen.Version();
  screen.Set(5, 5, {' ', 7});  // already so
  screen.Set(80, 0, {'x', 7});  // off screen
  screen.SetCursor(0, 0, false);
  EXPECT_EQ(screen.Version(), v);
  screen.Set(5, 5, {' ', 0x1F});
  EXPECT_GT(screen.Version(), v);
  v = screen.Version();
  screen.SetCursor(0, 0, true);
  EXPECT_GT(screen.Version(), v);
  v = screen.Version();
  screen.Teletype("a");
  EXPECT_GT(screen.Version(), v);
}

// Front ends and tests take the version's growth as the number of cells
// changed, so rectangles must count as cell-by-cell writes would.
TEST(Screen, RectanglesCountEachChangedCellOnce) {
  Screen screen;
  screen.Set(3, 2, {'x', 7});
  screen.Set(79, 24, {'x', 7});
  auto v = screen.Version();
  screen.FillRect(-5, 2, 3, 2, {'x', 7});  // clipped to columns 0-3, one already x
  EXPECT_EQ(screen.Version() - v, 3u);
  v = screen.Version();
  screen.FillRect(70, 20, 90, 30, {'x', 7});  // clipped, one already x
  EXPECT_EQ(screen.Version() - v, 10u * 5 - 1);
  v = screen.Version();
  screen.FillRect(5, 0, 4, 24, {'y', 7});  // empty
  screen.FillRect(0, 10, 79, 10, {' ', 7});  // already so
  EXPECT_EQ(screen.Version(), v);
  // Columns 2-3: row 1 takes row 2's two x, row 2 takes row 3's blanks,
  // row 3 is blanked already.
  screen.ScrollUp(2, 1, 3, 3, {' ', 7});
  EXPECT_EQ(screen.Version() - v, 4u);
  EXPECT_EQ(screen.At(3, 1), (Cell{'x', 7}));
  EXPECT_EQ(screen.At(3, 2), (Cell{' ', 7}));
}

// The wide writes against Set cell by cell: the same cells and the same
// growth of the version, for widths on both sides of every block size, runs
// hanging off either edge, and content that is partly what is written
// already, so that blocks which overlap count each changed cell once.
TEST(Screen, WideWritesActAsSetCellByCell) {
  Screen screen, reference;
  sim::Random random(7);
  auto pick = [&](int low, int high) { return static_cast<int>(random.Between(low, high)); };
  // Two glyphs and two attributes, so that many cells already hold what comes.
  auto any_cell = [&] {
    return Cell{static_cast<std::uint8_t>(pick(0, 1) ? 'a' : 0xDB), static_cast<std::uint8_t>(pick(0, 1) ? 7 : 0x70)};
  };
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t before = screen.Version();
    const std::uint64_t reference_before = reference.Version();
    const int kind = pick(0, 2);
    const int left = pick(-10, 85), width = pick(0, 90), top = pick(-3, 27);
    const int height = pick(0, 3) ? pick(0, 6) : pick(20, 30);
    const int right = left + width - 1, bottom = top + height - 1;
    if (kind == 0) {
      const Cell cell = any_cell();
      // A row the caller has checked goes the way that checks nothing.
      const bool within = height == 1 && top >= 0 && top < Screen::kRows && left >= 0 &&
                          width >= 8 && right < Screen::kColumns;
      if (within && pick(0, 1)) {
        screen.FillRowWithin(top * Screen::kColumns + left, width, cell);
      } else {
        screen.FillRect(left, top, right, bottom, cell);
      }
      for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) reference.Set(col, row, cell);
      }
    } else if (kind == 1) {
      const Cell cell = any_cell();
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width));
      for (auto& byte : bytes) byte = any_cell().ch;
      screen.SetRun(left, top, bytes.data(), width, cell.attr);
      for (int i = 0; i < width; ++i) {
        reference.Set(left + i, top, Cell{bytes[static_cast<std::size_t>(i)], cell.attr});
      }
    } else {
      const Cell blank = any_cell();
      screen.ScrollUp(left, top, right, bottom, blank);
      const int l = std::max(left, 0), r = std::min(right, Screen::kColumns - 1);
      const int t = std::max(top, 0), b = std::min(bottom, Screen::kRows - 1);
      for (int col = l; col <= r; ++col) {
        for (int row = t; row < b; ++row) reference.Set(col, row, reference.At(col, row + 1));
        reference.Set(col, b, blank);
      }
    }
    ASSERT_EQ(screen.Cells(), reference.Cells()) << "step " << step << " kind " << kind;
    ASSERT_EQ(screen.Version() - before, reference.Version() - reference_before)
        << "step " << step << " kind " << kind << " at " << left << "," << top << " size " << width << "x"
        << height;
  }
}

// Runs of up to eight cells are written as one block of eight: the cells
// past the run, on the same row, the next one or the screen's last, keep
// what they hold and count no change.
TEST(Screen, ShortRunsLeaveTheCellsPastThemAlone) {
  Screen screen, reference;
  for (int i = 0; i < Screen::kColumns * Screen::kRows; ++i) {
    const Cell cell{static_cast<std::uint8_t>('a' + i % 26), static_cast<std::uint8_t>(i % 3)};
    screen.Set(i % Screen::kColumns, i / Screen::kColumns, cell);
    reference.Set(i % Screen::kColumns, i / Screen::kColumns, cell);
  }
  // Some bytes already on the screen at the places written, so that only
  // part of a run changes.
  const std::uint8_t bytes[8] = {'a', 'x', 'c', 'y', 'e', 'z', 'g', 'h'};
  for (const int row : {0, 12, 23, 24}) {
    for (const int col : {-3, 0, 1, 70, 72, 73, 75, 79}) {
      for (int n = 1; n <= 8; ++n) {
        const std::uint8_t attr = static_cast<std::uint8_t>(n % 3);
        const std::uint64_t before = screen.Version(), reference_before = reference.Version();
        // Where the caller could have checked the bounds, the way that
        // checks nothing, alternately.
        const int at = row * Screen::kColumns + col;
        if (col >= 0 && col + n <= Screen::kColumns && at + 8 <= Screen::kColumns * Screen::kRows &&
            (col + n) % 2 == 0) {
          screen.SetRunWithin(at, bytes, n, attr);
        } else {
          screen.SetRun(col, row, bytes, n, attr);
        }
        for (int i = 0; i < n; ++i) reference.Set(col + i, row, Cell{bytes[i], attr});
        ASSERT_EQ(screen.Cells(), reference.Cells()) << col << "," << row << " n " << n;
        ASSERT_EQ(screen.Version() - before, reference.Version() - reference_before)
            << col << "," << row << " n " << n;
      }
    }
  }
}

TEST(Screen, TeletypeProgramTerminated) {
  Screen screen;
  screen.SetCursor(10, 4, false);
  screen.Teletype("ab\r\nProgram terminated, exit code: 0");
  EXPECT_EQ(screen.RowUtf8(4).substr(10, 3), "ab ");
  EXPECT_EQ(screen.RowUtf8(5).substr(0, 33), "Program terminated, exit code: 0 ");
  EXPECT_EQ(screen.CursorX(), 32);
  EXPECT_EQ(screen.CursorY(), 5);
}

TEST(Screen, TeletypeBackspaceMovesWithoutErasingAndStopsAtColumnZero) {
  Screen screen;
  screen.Teletype("abc\b\bX\r\b\bY", 0x0E);
  EXPECT_EQ(screen.RowUtf8(0).substr(0, 4), "YXc ");
  EXPECT_EQ(screen.At(0, 0), (Cell{'Y', 0x0E}));
  EXPECT_EQ(screen.CursorX(), 1);
}

TEST(Screen, TeletypeWrapsAndScrollsTheWholeScreen) {
  Screen screen;
  screen.Set(0, 0, {'T', 7});
  screen.Set(0, 1, {'S', 0x1F});
  screen.SetCursor(78, 24, true);
  screen.Teletype("123");
  // Writing column 79 of the last row scrolls at once; "3" starts the new
  // last row.
  EXPECT_EQ(screen.At(0, 0), (Cell{'S', 0x1F}));
  EXPECT_EQ(screen.RowUtf8(23).substr(78), "12");
  EXPECT_EQ(screen.RowUtf8(24), "3" + std::string(79, ' '));
  EXPECT_EQ(screen.CursorX(), 1);
  EXPECT_EQ(screen.CursorY(), 24);
  EXPECT_TRUE(screen.CursorVisible());
  screen.Teletype("\n");
  EXPECT_EQ(screen.RowUtf8(23), "3" + std::string(79, ' '));
  EXPECT_EQ(screen.RowUtf8(24), std::string(80, ' '));
  EXPECT_EQ(screen.CursorX(), 1);
}

TEST(Screen, ScrollUpMovesOnlyTheRectangle) {
  Screen screen;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) screen.Set(col, row, {std::uint8_t('a' + row), 7});
  }
  screen.ScrollUp(1, 1, 2, 3, {' ', 0x20});
  EXPECT_EQ(screen.RowUtf8(0).substr(0, 4), "aaaa");
  EXPECT_EQ(screen.RowUtf8(1).substr(0, 4), "bccb");
  EXPECT_EQ(screen.RowUtf8(2).substr(0, 4), "cddc");
  EXPECT_EQ(screen.RowUtf8(3).substr(0, 4), "d  d");
  EXPECT_EQ(screen.At(1, 3).attr, 0x20);
}

}  // namespace
}  // namespace sim
