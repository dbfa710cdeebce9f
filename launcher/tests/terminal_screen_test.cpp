// The emulated screen the terminal tests read: text as a terminal shows it,
// however the screen library chose to send it.
#include <gtest/gtest.h>

#include <string>

#include "terminal_screen.h"

namespace {

TEST(TerminalScreen, ShowsTextAsATerminalShowsIt) {
  const struct {
    const char* what;
    int cols, rows;
    // Cursor moves count from 1: `\033[1;17H` lands just after the 16 characters of "The terminal
    // is ", so 70x30 overwrites "80x9;" in place.
    std::string bytes, text;
    // False cases guard against false matches: "The" on 20 columns is followed by 17 blanks, so it
    // cannot join the next row's text.
    bool shown;
  } cases[] = {
      {"a redraw of the changed cells only", 80, 9,
       "The terminal is 80x9; the board's\033[1;17H70x30", "The terminal is 70x30", true},
      {"the old text the redraw replaced", 80, 9, "The terminal is 80x9\033[1;17H70x30", "80x9", false},
      {"a character repeated", 20, 3, "\033[2;3H┌─\033[4b┐", "┌─────┐", true},
      {"a line wrapped at the right edge", 10, 3, "The terminal is 70x30", "The terminal is 70x30", true},
      {"two lines are not one", 20, 3, "The\r\nterminal", "Theterminal", false},
      {"wide characters, one cell pair each", 10, 2, "日本 ok", "日本 ok", true},
      {"the screen shown after full screen is left", 20, 3,
       "before\033[?1049h\033[2Jduring\033[?1049l", "before", true},
      {"full screen's text once it is left", 20, 3, "before\033[?1049h\033[2Jduring\033[?1049l",
       "during", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new emulator for each case, so text left by one cannot satisfy the next.
    pty_run::Screen screen(c.cols, c.rows);
    screen.Feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(screen.Shows(c.text), c.shown) << screen;
  }
}

TEST(TerminalScreen, RowsAreTheirTextToTheLastCellInUse) {
  pty_run::Screen screen(12, 3);
  // Row 2, column 3 here is Row(1) after two blanks; the closing move to row 3 writes no cell.
  const std::string bytes = "\033[2;3Hæø ☺\033[3;1H";
  screen.Feed(bytes.data(), bytes.size());
  EXPECT_EQ(screen.Row(0), "");
  EXPECT_EQ(screen.Row(1), "  æø ☺");
  // Empty rows keep their line end, so three rows give three newlines.
  EXPECT_EQ(screen.Text(), "\n  æø ☺\n\n");
}

}  // namespace
