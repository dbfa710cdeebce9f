#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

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
  void Put(int, int row, std::string_view utf8, std::uint8_t) override { rows[row] += std::string(utf8) + "|"; }
  std::map<int, std::string> rows;
};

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
  EXPECT_EQ(card.Switches(), 0x81);
  EXPECT_NE(panel->Version(), before);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));
  EXPECT_EQ(card.Switches(), 0x80);

  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1 + 8)));  // F9: the push-button
  EXPECT_TRUE(machine.Pic().Requested(5));            // line 5 is still masked
  std::vector<sim::Bounce> presses;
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
    EXPECT_EQ(machine.Card().SignalHz(), c.to) << c.from << " key " << int(c.key);
  }
}

}  // namespace
}  // namespace terminal

namespace terminal {
namespace {

// Under review the screen and the card drawn are the instant's, the hold is
// asked for and given back, and no key of the board's or the card's gets
// through to the live board.
TEST(BoardPanel, UnderReviewItShowsTheInstantAndTheLiveBoardIsLeftAlone) {
  const std::filesystem::path disk = std::filesystem::temp_directory_path() / ("panel-review-" + std::to_string(::getpid()));
  std::filesystem::create_directories(disk);
  sim::Machine machine;
  journal::Journal run;
  journal::Capture capture(machine, run);
  std::vector<bool> holds;
  journal::ReviewSession::LiveBoard live;
  live.now = [&] { return machine.Now(); };
  live.hold = [&](bool hold) { holds.push_back(hold); };
  journal::ReviewSession review(run, disk.string(), EchoMain, live);
  std::unique_ptr<Panel> panel = MakePanel(machine, {}, &review);
  machine.Start(EchoMain);
  machine.RunUntil(50 * sim::kMillisecond);
  machine.Keyboard().TypeChar('a');
  machine.RunUntil(100 * sim::kMillisecond);
  machine.Card().SetSwitch(2, true);
  machine.RunUntil(150 * sim::kMillisecond);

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
  EXPECT_NE(Drawn(*panel).find("Switches |0|0|0|0|0|0|0|0|"), std::string::npos) << Drawn(*panel);
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.050"), std::string::npos) << Drawn(*panel);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));
  EXPECT_NE(Drawn(*panel).find("the card is the live board's"), std::string::npos);
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kChar, 'x'}));
  EXPECT_NE(Drawn(*panel).find("keys reach the live board only"), std::string::npos);
  EXPECT_FALSE(panel->HandleKey(KeyAction{KeyAction::kQuit}));
  EXPECT_EQ(machine.Card().Switches(), 0x04);

  EXPECT_TRUE(panel->HandleKey(Scan(sim::scan::kHome)));
  EXPECT_EQ(panel->ShownScreen()->RowUtf8(1).find("a"), std::string::npos);
  EXPECT_NE(Drawn(*panel).find("review 0:00:00.000"), std::string::npos);
  // By kernel event from power-on, the line saying which event it is.
  auto event = [&](char key) {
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
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  EXPECT_NE(Drawn(*panel).find("Switches |0|0|1|0|0|0|0|0|"), std::string::npos) << Drawn(*panel);
  std::filesystem::remove_all(disk);
}

TEST(BoardPanel, ARunWithoutAJournalSaysItCannotBeReviewed) {
  sim::Machine machine;
  std::unique_ptr<Panel> panel = MakePanel(machine);
  EXPECT_TRUE(panel->HandleKey(KeyAction{KeyAction::kReview}));
  EXPECT_FALSE(panel->Reviewing());
  EXPECT_NE(Drawn(*panel).find("cannot be reviewed"), std::string::npos);
  EXPECT_TRUE(panel->HandleKey(Scan(kScanF1)));  // and the note goes with the next key
  EXPECT_EQ(Drawn(*panel).find("cannot be reviewed"), std::string::npos);
}

}  // namespace
}  // namespace terminal
