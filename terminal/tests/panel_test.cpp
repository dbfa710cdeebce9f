#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "terminal/panel.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace terminal {
namespace {

KeyAction Scan(std::uint8_t code) { return KeyAction{KeyAction::kScan, code}; }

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
