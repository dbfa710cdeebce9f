/*
 * Drives a panel over a simulated board by handing it key actions, and checks what comes of them:
 * the card's state, the text drawn and whether the key was taken. HandleKey returns true for a key
 * the panel took and false for one left to the caller. Two small surfaces take the place of a
 * terminal, one keeping the pieces in the order drawn, the other laying them out in columns. The
 * review tests share a fixture that journals a running echo program; the board's time is moved on
 * by RunUntil, so the instants expected are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <utf8.h>

#include "journal/journal.h"
#include "journal/review_session.h"
#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "terminal/panel.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/scan_codes.h"
#include "sim/screen.h"

namespace terminal {
namespace {

KeyAction Scan(std::uint8_t code) { return KeyAction{KeyAction::kScan, code}; }

// What a panel drew, a text per row.
class TextSurface : public PanelSurface {
 public:
  // Column and attribute are dropped and a bar closes each piece, so a test can look for
  // neighbouring pieces such as "|0|0|1|".
  void Put(int, int row, std::string_view utf8, std::uint8_t) override { rows[row] += std::string(utf8) + "|"; }
  std::map<int, std::string> rows;
};

// A row that nothing was drawn on comes out empty, since the map makes it on first use.
std::string Drawn(Panel& panel) {
  TextSurface surface;
  panel.Draw(surface);
  return surface.rows[0] + "\n" + surface.rows[1];
}

// Echoes each key into a window at the top.
int EchoMain() {
  KernelInit(3);
  KeyboardInit();
  WindowHandle window = WindowOpen(0, 0, 79, 3, 500, 7, " Echo: ");
  for (;;) WindowPrintf(window, "%c", KeyboardGetKey());
}

TEST(BoardPanel, FunctionKeysWorkTheCard) {
  sim::Machine machine;
  std::unique_ptr<Panel> panel = MakePanel(machine);
  sim::IoCard& card = machine.Card();
  const std::uint64_t before = panel->Version();

  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1 + 7)));
  // F1 flips switch 0 and F8, seven codes on, switch 7: 0x01 + 0x80 = 0x81. The second F1 below
  // clears bit 0 again and leaves 0x80.
  EXPECT_EQ(card.Switches(), 0x81);
  EXPECT_NE(panel->Version(), before);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));
  EXPECT_EQ(card.Switches(), 0x80);

  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1 + 8)));  // F9: the push-button
  EXPECT_TRUE(machine.Pic().Requested(5));            // line 5 is still masked
  std::vector<sim::Bounce> presses;
  // Added after the F9 press, so the list holds the shifted press alone.
  card.AddObserver([&](const sim::CardChange& c) {
    if (c.kind == sim::CardChange::kButton) presses.push_back(c.bounce);
  });
  EXPECT_TRUE(panel->HandleKey(Scan(kScanShiftF9)));  // a press that bounces
  EXPECT_EQ(presses, std::vector<sim::Bounce>{sim::Bounce{sim::Bounce::kPattern}});

  EXPECT_FALSE(panel->HandleKey(Scan(kScanF12)));
  EXPECT_FALSE(panel->HandleKey(KeyAction{KeyAction::kChar, 'a'}));
}

// Shift-F12 opens the task table and closes it; while open it follows the
// board, written again every tenth of a second at the most.
TEST(BoardPanel, ShiftF12TogglesALiveTaskTable) {
  sim::Machine machine;
  std::unique_ptr<Panel> panel = MakePanel(machine);
  machine.Start([] {
    KernelInit(3);
    KeyboardInit();
    return KeyboardGetKey();
  });
  // The program is now blocked in its key read, which the table has to show, and the clock stands
  // at the 50 ms looked for below.
  machine.RunUntil(50 * sim::kMillisecond);
  EXPECT_TRUE(panel->Overlay().empty());
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kTasks}));
  const std::vector<std::string> first = panel->Overlay();
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(first, "virtual time 0.050000 s"));
  EXPECT_TRUE(has(first, "a key (semaphore \"keyboard\")"));
  EXPECT_TRUE(has(first, "tick "));
  machine.RunUntil(80 * sim::kMillisecond);
  // RunUntil moves virtual time only, while the limit on rewriting the table goes by the host's
  // clock. Without this wait the table could still be the one of 0.050000 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(has(panel->Overlay(), "virtual time 0.080000 s"));
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kTasks}));
  EXPECT_TRUE(panel->Overlay().empty());
}

TEST(BoardPanel, SignalStepsOneTwoFiveFromZeroToFiveHundredKilohertz) {
  struct Case {
    std::uint32_t from;
    std::uint8_t key;
    std::uint32_t to;
  };
  // A value off the series goes to its nearest neighbour in the direction asked: 250000 goes up to
  // 500000 and down to 200000. The ends hold: 500000 stays on F11 and 0 on F10.
  const Case cases[] = {
      {100000, kScanF11, 200000}, {100000, kScanF10, 50000}, {250000, kScanF11, 500000},
      {250000, kScanF10, 200000}, {500000, kScanF11, 500000}, {1, kScanF10, 0},
      {0, kScanF10, 0},           {0, kScanF11, 1},           {2, kScanF11, 5},
  };
  for (const Case& c : cases) {
    sim::Machine machine;
    std::unique_ptr<Panel> panel = MakePanel(machine);
    machine.Card().SetSignalHz(c.from);
    panel->HandleKey(Scan(c.key));
    // The cast prints the key as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(machine.Card().SignalHz(), c.to) << c.from << " key " << int(c.key);
  }
}

}  // namespace
}  // namespace terminal

namespace terminal {
namespace {

// The echo board, journaled, with a review session and the panel on it; the
// holds asked of the live board are noted.
class ReviewedBoard : public ::testing::Test {
 protected:
  ReviewedBoard() {
    std::filesystem::create_directories(disk_);
    journal::ReviewSession::LiveBoard live;
    live.now = [this] { return machine.Now(); };
    // The hold is only noted, not carried out, so the tests can check that each one asked for is
    // given back.
    live.hold = [this](bool hold) { holds.push_back(hold); };
    review_ = std::make_unique<journal::ReviewSession>(run_, disk_.string(), EchoMain, live);
    // The panel gets a bare pointer to the session, so the session has to be made first and
    // outlive it.
    panel = MakePanel(machine, {}, review_.get());
    // Started last, with capture_ already in place, so the journal can take the run from its
    // beginning.
    machine.Start(EchoMain);
  }
  ~ReviewedBoard() override {
    // The panel goes before the session it points to, and both before the directory. Left to the
    // members' own destruction, they would still exist when the directory is removed.
    panel.reset();
    review_.reset();
    std::filesystem::remove_all(disk_);
  }

  // The process number keeps test programs running side by side out of each other's directory.
  const std::filesystem::path disk_ =
      std::filesystem::temp_directory_path() / ("panel-review-" + std::to_string(::getpid()));
  sim::Machine machine;
  journal::Journal run_;
  // Built from machine and run_, so it is declared after both: members are made in this order and
  // destroyed in reverse.
  journal::Capture capture_{machine, run_};
  std::vector<bool> holds;
  std::unique_ptr<journal::ReviewSession> review_;
  std::unique_ptr<Panel> panel;
};

// Under review the screen and the card drawn are the instant's, the hold is
// asked for and given back, and no key of the board's or the card's gets
// through to the live board.
TEST_F(ReviewedBoard, UnderReviewItShowsTheInstantAndTheLiveBoardIsLeftAlone) {
  machine.RunUntil(50 * sim::kMillisecond);
  machine.Keyboard().TypeChar('a');
  machine.RunUntil(100 * sim::kMillisecond);
  machine.Card().SetSwitch(2, true);
  machine.RunUntil(150 * sim::kMillisecond);

  // Null while no review is on: there is no past screen to show in place of the live one.
  EXPECT_EQ(panel->ShownScreen(), nullptr);
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kReview}));
  ASSERT_TRUE(panel->Reviewing());
  EXPECT_EQ(holds, std::vector<bool>{true});
  ASSERT_NE(panel->ShownScreen(), nullptr);
  EXPECT_NE(panel->ShownScreen()->RowUtf8(1).find("a"), std::string::npos);
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.150 (live 0:00:00.150)"), std::string::npos) << Drawn(*panel);

  // Back past the switch: the card drawn is the instant's, the live one stays.
  EXPECT_TRUE(panel->HandleKey(Scan(sim::scan::kLeft)));
  EXPECT_TRUE(panel->HandleKey(Scan(sim::scan::kLeft)));
  // Two steps back lead from 0.150 to 0.050, before switch 2 was set at 0.100, so all eight
  // switches read 0.
  EXPECT_NE(Drawn(*panel).find("Switches |0|0|0|0|0|0|0|0|"), std::string::npos) << Drawn(*panel);
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.050"), std::string::npos) << Drawn(*panel);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));
  EXPECT_NE(Drawn(*panel).find("the card is the live board's"), std::string::npos);
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kChar, 'x'}));
  EXPECT_NE(Drawn(*panel).find("keys reach the live board only"), std::string::npos);
  // Quitting is still left to the caller, even under review.
  EXPECT_FALSE(panel->HandleKey(KeyAction{KeyAction::kQuit}));
  // Only the switch the test set itself, bit 2. Had F1 got through, this would be 0x05.
  EXPECT_EQ(machine.Card().Switches(), 0x04);

  EXPECT_TRUE(panel->HandleKey(Scan(sim::scan::kHome)));
  EXPECT_EQ(panel->ShownScreen()->RowUtf8(1).find("a"), std::string::npos);
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.000"), std::string::npos);
  // By kernel event from power-on, the line saying which event it is.
  auto event = [&](char key) {
    // Returns the number after "|event ", which is 7 characters long, or -1 if the line names no
    // event; the check for more than 0 then fails.
    EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kChar, static_cast<std::uint8_t>(key)}));
    const std::string line = Drawn(*panel);
    const std::size_t at = line.find("|event ");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 7);
  };
  const int first = event('.');
  EXPECT_GT(first, 0);
  EXPECT_EQ(event('.'), first + 1);
  EXPECT_EQ(event(','), first);
  EXPECT_TRUE(panel->HandleKey(Scan(sim::scan::kEnd)));
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.150"), std::string::npos);

  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kReview}));
  EXPECT_FALSE(panel->Reviewing());
  EXPECT_EQ(panel->ShownScreen(), nullptr);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  EXPECT_NE(Drawn(*panel).find("Switches |0|0|1|0|0|0|0|0|"), std::string::npos) << Drawn(*panel);
}

// A terminal's rows of a given width: what falls past the edge is lost.
class GridSurface : public PanelSurface {
 public:
  explicit GridSurface(int width) : width_(width) {}
  void Put(int col, int row, std::string_view utf8, std::uint8_t) override {
    std::vector<std::string>& cells = rows_[row];
    cells.resize(static_cast<std::size_t>(width_), " ");
    // Each code point takes one column, which holds for the arrows, circles and ellipsis used
    // here. A piece that starts past the edge leaves nothing.
    for (auto p = utf8.begin(); p != utf8.end() && col < width_; ++col) {
      const auto start = p;
      utf8::next(p, utf8.end());
      cells[static_cast<std::size_t>(col)] = std::string(start, p);
    }
  }
  int Width() const override { return width_; }
  std::string Row(int row) {
    std::string text;
    for (const std::string& cell : rows_[row]) text += cell;
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased and the
    // result is empty.
    return text.erase(text.find_last_not_of(' ') + 1);
  }

 private:
  int width_;
  std::map<int, std::vector<std::string>> rows_;
};

// The review line keeps the live instant and a way back at 80 columns, and
// uses what a wider terminal has.
TEST_F(ReviewedBoard, TheReviewLineFitsTheWidthThereIs) {
  machine.RunUntil(150 * sim::kMillisecond);
  ASSERT_TRUE(panel->HandleKey(KeyAction{KeyAction::kReview}));
  auto line = [&](int width, bool folded) {
    GridSurface surface(width);
    // Folded, the panel is a single line on row 0; unfolded, the review line is its second row.
    folded ? panel->DrawLine(surface) : panel->Draw(surface);
    return surface.Row(folded ? 0 : 1);
  };
  const std::string at = " review 0:00:00.150 (live 0:00:00.150)  ";
  // The instants take 40 columns. The full hints with the LEDs need 51 more, 91 in all, so 80
  // columns get the short form at 79 and 100 get the full one. Unfolded, the hints go without the
  // LEDs and end at 76.
  EXPECT_EQ(line(80, true), at + "←→ ,. PgUp/Dn S-F11 live  LEDs ○○○○○○○○");
  EXPECT_EQ(line(100, true), at + "←→ PgUp/PgDn ,. Home End  S-F11 live  LEDs ○○○○○○○○");
  EXPECT_EQ(line(80, false), at + "←→ PgUp/PgDn ,. Home End  S-F11 live");

  const std::string note = "keys reach the live board only: S-F11 goes live";
  ASSERT_TRUE(panel->HandleKey(KeyAction{KeyAction::kChar, 'x'}));
  for (bool folded : {true, false}) {
    // The note is 47 characters, 87 with the instants. At 80 columns 40 are left for it: 39
    // characters and the ellipsis.
    EXPECT_EQ(line(80, folded), at + note.substr(0, 39) + "…");
    EXPECT_EQ(line(100, folded), at + note);
  }
}

TEST(BoardPanel, ARunWithoutAJournalSaysItCannotBeReviewed) {
  sim::Machine machine;
  std::unique_ptr<Panel> panel = MakePanel(machine);
  // The key counts as taken although no review opens, as the panel answers it with a note.
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kReview}));
  EXPECT_FALSE(panel->Reviewing());
  EXPECT_NE(Drawn(*panel).find("cannot be reviewed"), std::string::npos);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));  // and the note goes with the next key
  EXPECT_EQ(Drawn(*panel).find("cannot be reviewed"), std::string::npos);
}

}  // namespace
}  // namespace terminal
