// The run looked back at in the terminal: Shift-F11 holds the board and
// shows an earlier instant, the cursor keys walk the journal, and the same
// key goes live again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pty_run.h"
#include "scratch_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kReviewKey = "\033[23;2~";  // Shift-F11, as xterm sends it
constexpr const char* kLeft = "\033[D";
constexpr const char* kHome = "\033[H";

class TerminalReview : public ::testing::Test, protected pty_run::Session {
 protected:
  // The board's 25 rows, then the panel's two: the lamps, and the row with
  // the instant under review or the keys.
  static constexpr int kLampRow = 25;
  static constexpr int kLastRow = 26;

  void StartBoard() { Start(BOARDCTL_PATH, {"--disk", disk_.path().string()}); }

  // Sends keys and reads until the screen has changed and the panel's last
  // row shows marker. Each of these keys clears the terminal and paints it
  // again from the top, so the rows above are by then the picture the keys
  // brought (two instants under review may share a millisecond, and so the
  // last row). It is given as text; empty if it never came.
  std::string Press(const std::string& keys, const std::string& marker) {
    const std::string before = screen().Text();
    Send(keys);
    const ::testing::AssertionResult came =
        WaitUntil("a new picture with \"" + marker + "\" in the panel's last row", [&](const pty_run::Screen& s) {
          return s.Row(kLastRow).find(marker) != std::string::npos && s.Text() != before;
        });
    EXPECT_TRUE(came);
    return came ? screen().Text() : "";
  }
  // Polls the board's log, which gives no event to wait on, for text.
  bool LogHas(const std::string& text) {
    return PollUntil(Bound(), [&] {
      std::ifstream in(disk_ / "logfil.txt", std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return bytes.str().find(text) != std::string::npos;
    });
  }
  // LED n as the panel shows it in the picture: '1' lit, '0' dark.
  static char Lamp(const std::string& picture, int n) {
    const std::size_t at = picture.rfind("LEDs ");
    if (at == std::string::npos) return '?';
    std::string lamps = picture.substr(at + 5);
    const std::string lit = "●", dark = "○";
    std::size_t i = 0;
    for (int k = 0; k <= n; ++k, i += lit.size()) {
      if (lamps.compare(i, lit.size(), lit) != 0 && lamps.compare(i, dark.size(), dark) != 0) return '?';
      if (k == n) return lamps.compare(i, lit.size(), lit) == 0 ? '1' : '0';
    }
    return '?';
  }

  ScratchFolder disk_{"boardctl-review"};
};

TEST_F(TerminalReview, StepsBackToBeforeTheLedCommandAndGoesLiveAgain) {
  StartBoard();
  ASSERT_TRUE(WaitForScreen("S-F11 review"));
  // A key at a time, as typed, so that each has an instant of its own.
  ASSERT_TRUE(LogHas("Process Operator startet"));
  Send("l\r");
  ASSERT_TRUE(LogHas("Kommando indtastet: l"));
  Send("3");
  ASSERT_TRUE(WaitForScreen("Indtast kommando:3"));
  Send("\r");

  // Into review once the command has lit the lamp on the live board.
  ASSERT_TRUE(WaitUntil("LED 3 lit", [](const pty_run::Screen& s) {
    return Lamp(s.Row(kLampRow), 3) == '1' && s.Shows("Leds: 00010000");
  }));
  std::string picture = Press(kReviewKey, "(live ");
  ASSERT_THAT(picture, HasSubstr("review "));
  ASSERT_EQ(Lamp(picture, 3), '1') << picture;
  EXPECT_THAT(picture, HasSubstr("Leds: 00010000"));

  // Keys and the card's keys stay away from the board under review.
  EXPECT_THAT(Press("\033OP", "the card is the live board's"), HasSubstr("Leds: 00010000"));
  EXPECT_NE(Press("x", "keys reach the live board only"), "");

  int steps = 0;
  while (Lamp(picture, 3) == '1' && steps < 10) {
    picture = Press(kLeft, "(live ");
    ++steps;
  }
  ASSERT_EQ(Lamp(picture, 3), '0') << picture;
  EXPECT_THAT(picture, HasSubstr("Leds: 00000000"));
  EXPECT_GE(steps, 1);

  // Live again: lit, and the board takes keys.
  picture = Press(kReviewKey, "Ctrl-] off");
  EXPECT_EQ(Lamp(picture, 3), '1') << picture;
  EXPECT_THAT(picture, HasSubstr("Leds: 00010000"));

  // Home is power-on, before the program's first instruction.
  ASSERT_NE(Press(kReviewKey, "(live "), "");
  picture = Press(kHome, "(live ");
  EXPECT_THAT(picture, HasSubstr("review 0:00:00.000"));
  EXPECT_THAT(picture, Not(HasSubstr("Leds:")));
  EXPECT_EQ(Lamp(picture, 3), '0');

  Send("\x1d");
  EXPECT_EQ(WaitExit(), 0);
  ExpectRestored();
}

}  // namespace
