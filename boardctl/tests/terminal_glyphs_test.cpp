// Log records holding escape sequences and other control bytes, listed by
// the real program in a pseudo-terminal: the terminal gets their glyphs,
// never the bytes themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pty_run.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Record(const std::string& text) {
  return text + "\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n5\r\n9\r\n0\r\n";
}

class HostileRecords : public ::testing::Test, protected pty_run::Session {
 protected:
  void Start() { Session::Start(BOARDCTL_PATH, {"--disk", disk_.path().string()}); }

  ScratchFolder disk_{"boardctl-glyphs"};
};

TEST_F(HostileRecords, AreShownAsGlyphsAndNeverReachTheTerminalRaw) {
  struct Hostile {
    std::string text;   // as it stands in the log
    std::string shown;  // its glyphs, code page 437 in UTF-8
    std::string raw;    // a sequence of it that ncurses itself never sends
  };
  const Hostile records[] = {
      {"A\x1b[2J\x1b[31mRED", "A←[2J←[31mRED", "\x1b[31mRED"},  // clear, red
      {"B\x1b]0;TITEL\x07", "B←]0;TITEL•", "\x1b]0;"},          // title, bell
      {"C\x0e\x0f\x7f\x9b\x1b(0Z", "C♫☼⌂ø←(0Z", "\x1b(0"},      // SO, SI, DEL, line set
      {"D\x1b" "c\x05\x1b[?1049l", "D←c♣←[?1049l", "\x1b" "c"},  // reset
  };
  std::string log;
  for (const Hostile& r : records) log += Record(r.text);
  std::ofstream(disk_ / "logfil.txt", std::ios::binary) << log;

  Start();
  ASSERT_TRUE(WaitForScreen("Indtast kommando:"));
  const std::size_t before_listing = output().size();
  Send("v\r");
  for (const Hostile& r : records) ASSERT_TRUE(WaitForScreen(r.shown));
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);

  // The bytes as such: none of the records' own sequences were sent.
  for (const Hostile& r : records) {
    EXPECT_THAT(output(), Not(HasSubstr(r.raw)));
    EXPECT_THAT(output(), Not(HasSubstr(r.text.substr(1))));
  }
  const std::string listing = output().substr(before_listing);
  for (char raw : {'\x05', '\x07', '\x0e', '\x0f', '\x7f'}) {
    EXPECT_EQ(listing.find(raw), std::string::npos) << "byte " << int{raw};
  }
}

// What the program says on standard error while the board fills the
// terminal waits until the display has closed, below the board's last
// screen, instead of landing in the middle of the picture.
TEST_F(HostileRecords, StandardErrorWaitsForTheDisplayToClose) {
  std::ofstream(disk_ / "logfil.txt", std::ios::binary) << Record("gammel") << std::string(300, '\0');
  fs::create_directory(disk_ / "logfil.bad");

  Start();
  ASSERT_TRUE(WaitForScreen("Logfil skadet: logger ikke"));
  // The bytes: none of the message was written while the board is shown.
  EXPECT_THAT(output(), Not(HasSubstr("damaged after record 1")));
  Send("x\r");
  EXPECT_EQ(WaitExit(), 0);
  // The bytes: the message comes after the last screen.
  const std::size_t screen_at = output().rfind("Proces Main startet");
  const std::size_t said_at = output().find("logfil.txt: damaged after record 1");
  ASSERT_NE(said_at, std::string::npos) << output();
  EXPECT_GT(said_at, screen_at);
}

}  // namespace
