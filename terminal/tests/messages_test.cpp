/*
 * Pins the wording and line breaks of the texts the terminal draws itself, comparing plain strings
 * so that no curses screen is needed.
 */
#include <gtest/gtest.h>

#include "terminal/messages.h"

namespace terminal {
namespace {

TEST(Messages, WrapsAtSpacesAndCutsOnlyAWordLongerThanALine) {
  // Width counts characters, not bytes: "7·wh" fills 4 columns though its dot takes two bytes in
  // UTF-8. A run of spaces at a break leaves no empty line, and empty text gives no lines.
  const struct {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"The board needs at least", 10, {"The board", "needs at", "least"}},
      {"exactly ten", 11, {"exactly ten"}},
      {"a  b", 1, {"a", "b"}},
      {"80x27·whole", 4, {"80x2", "7·wh", "ole"}},
      {"", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapAtWords(c.text, c.width), c.lines) << c.text << " at " << c.width;
  }
}

TEST(Messages, TheSizeMessageSaysTheSmallestSizeFirst) {
  // The third argument is the panel's height: 25 board rows and 2 for the panel make the 27 in
  // 80x27.
  EXPECT_EQ(SizeMessage(79, 25, 2, Layout::kTooSmall),
            "The terminal is 79x25. The board needs at least 80 columns and 10 rows; at 80x27 it shows "
            "whole, with its panel. Make it larger.");
  EXPECT_EQ(SizeMessage(1200, 50, 2, Layout::kTooLarge),
            "The terminal is 1200x50. The screen library takes at most 1000 rows and columns. Make it smaller.");
}

TEST(Messages, TheStartHintNamesF12OnlyWhereThePanelIsFolded) {
  EXPECT_EQ(StartHint(Layout::kFolded), "Ctrl-] power off · F12 panel · Ctrl-C goes to the board");
  EXPECT_EQ(StartHint(Layout::kFull).find("F12"), std::string::npos);
  EXPECT_NE(StartHint(Layout::kFull).find("Ctrl-C goes to the board"), std::string::npos);
  // An empty hint makes Terminal::HintRow return -1, so nothing is drawn.
  EXPECT_EQ(StartHint(Layout::kTooSmall), "");
}

}  // namespace
}  // namespace terminal
