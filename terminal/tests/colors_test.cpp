#include "terminal/colors.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace terminal {
namespace {

// PC and curses number the colours differently, so 0x4E, yellow on red, must become COLOR_YELLOW +
// 8 on COLOR_RED. With only 8 colours there is no upper half, and brightness is expected as bold
// instead.
TEST(Colors, PcOrderToCursesWithBrightAsUpperEight) {
  struct Case {
    std::uint8_t attr;
    CursesStyle with16, with8;
  } cases[] = {
      {0x07, {COLOR_WHITE, COLOR_BLACK, false}, {COLOR_WHITE, COLOR_BLACK, false}},
      {0x0A, {COLOR_GREEN + 8, COLOR_BLACK, false}, {COLOR_GREEN, COLOR_BLACK, true}},
      {0x0D, {COLOR_MAGENTA + 8, COLOR_BLACK, false}, {COLOR_MAGENTA, COLOR_BLACK, true}},
      {0x1F, {COLOR_WHITE + 8, COLOR_BLUE, false}, {COLOR_WHITE, COLOR_BLUE, true}},
      {0x4E, {COLOR_YELLOW + 8, COLOR_RED, false}, {COLOR_YELLOW, COLOR_RED, true}},
      {0x06, {COLOR_YELLOW, COLOR_BLACK, false}, {COLOR_YELLOW, COLOR_BLACK, false}},
      {0x31, {COLOR_BLUE, COLOR_CYAN, false}, {COLOR_BLUE, COLOR_CYAN, false}},
      {0x08, {COLOR_BLACK + 8, COLOR_BLACK, false}, {COLOR_BLACK, COLOR_BLACK, true}},
      {0x70, {COLOR_BLACK, COLOR_WHITE, false}, {COLOR_BLACK, COLOR_WHITE, false}},
      // Blink is not shown; the background stays dark.
      {0xF4, {COLOR_RED, COLOR_WHITE, false}, {COLOR_RED, COLOR_WHITE, false}},
  };
  for (const Case& c : cases) {
    // More than 16 colours must change nothing: the result is the same as with exactly 16.
    EXPECT_EQ(StyleForAttribute(c.attr, 256), c.with16) << int(c.attr);
    EXPECT_EQ(StyleForAttribute(c.attr, 16), c.with16) << int(c.attr);
    EXPECT_EQ(StyleForAttribute(c.attr, 8), c.with8) << int(c.attr);
  }
}

// Without colour the panel still tells a lit lamp from a dark one, a label
// from a hint, and an overlay from the board under it.
TEST(Colors, WithoutColourTheHostsTextsKeepTheirDifferences) {
  const struct {
    std::uint8_t attr;
    int attrs;
  } cases[] = {{0x07, A_NORMAL}, {0x0C, A_BOLD}, {0x0F, A_BOLD}, {0x0E, A_BOLD},
               {0x08, A_DIM},    {0x1F, A_REVERSE}, {0x70, A_REVERSE}};
  for (const auto& c : cases) EXPECT_EQ(MonochromeAttributes(c.attr), c.attrs) << int{c.attr};
  EXPECT_TRUE(NoColorAsked("1"));
  EXPECT_FALSE(NoColorAsked(""));
  EXPECT_FALSE(NoColorAsked(nullptr));
}

}  // namespace
}  // namespace terminal
