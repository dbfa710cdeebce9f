#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card_fixture.h"
#include "sim/port_probe.h"

namespace {

class CardTest : public CardFixture {
 protected:
  // Switch 0 is on from the start, which is why an untouched 0x300 reads 0xFE.
  CardTest() : CardFixture({.switches_on = 0x01}) {}
};

// Writes to 0x300 set the LEDs while reads give the switches. A 0 bit lights its LED, so 0xF7
// lights just bit 3, mask 0x08.
TEST_F(CardTest, LedByteIsLatchedActiveLowAndNotReadBack) {
  EXPECT_EQ(card.Leds(), 0xFF);
  Out(0x300, 0xF7);
  EXPECT_EQ(card.Leds(), 0xF7);
  EXPECT_EQ(card.LitMask(), 0x08);
  EXPECT_EQ(In(0x300), 0xFE);  // the switches, not the LEDs
  Out(0x300, 0x00);
  EXPECT_EQ(card.LitMask(), 0xFF);
}

TEST_F(CardTest, SwitchesReadActiveLow) {
  struct Case {
    std::uint8_t on;
    std::uint8_t reads;
  };
  for (const Case c : {Case{0x00, 0xFF}, Case{0xFF, 0x00}, Case{0x01, 0xFE}, Case{0x81, 0x7E}}) {
    card.SetSwitches(c.on);
    EXPECT_EQ(In(0x300), c.reads) << int{c.on};
    EXPECT_EQ(card.Switches(), c.on);
  }
  // Single switches change without disturbing the others: 3 and 6 go on, 3 goes off, and 0x40 is
  // left, read inverted as 0xBF.
  card.SetSwitches(0);
  card.SetSwitch(3, true);
  card.SetSwitch(6, true);
  card.SetSwitch(3, false);
  EXPECT_EQ(In(0x300), 0xBF);
}

// Nothing drives the bus at these reads, so all bits come back as 1.
TEST_F(CardTest, UndecodedPortsFloat) {
  EXPECT_EQ(In(0x301), 0xFF);
  EXPECT_EQ(In(0x30B), 0xFF);  // 8254 control cannot be read
  EXPECT_EQ(In(0x307), 0xFF);
}

struct PpiCase {
  std::uint8_t control;
  std::uint8_t a, b, c;  // reads after writing 0x55, 0xAA, 0x3C
};

class PpiModes : public CardTest, public ::testing::WithParamInterface<PpiCase> {};

// The control word has to come first, because a mode set clears the output latches.
TEST_P(PpiModes, InputsFloatHighOutputsReadTheirLatch) {
  const PpiCase& p = GetParam();
  Out(0x307, p.control);
  Out(0x304, 0x55);
  Out(0x305, 0xAA);
  Out(0x306, 0x3C);
  EXPECT_EQ(In(0x304), p.a);
  EXPECT_EQ(In(0x305), p.b);
  EXPECT_EQ(In(0x306), p.c);
}

// Port C splits in halves: with the upper half as input, the written 0x3C reads 0xFC, and with the
// lower half as input 0x3F.
INSTANTIATE_TEST_SUITE_P(Card, PpiModes,
                         ::testing::Values(PpiCase{0x9B, 0xFF, 0xFF, 0xFF},
                                           PpiCase{0x80, 0x55, 0xAA, 0x3C},
                                           PpiCase{0x90, 0xFF, 0xAA, 0x3C},
                                           PpiCase{0x82, 0x55, 0xFF, 0x3C},
                                           PpiCase{0x89, 0x55, 0xAA, 0xFF},
                                           PpiCase{0x88, 0x55, 0xAA, 0xFC},    // C upper in
                                           PpiCase{0x81, 0x55, 0xAA, 0x3F}));  // C lower in

// The second 0x80 repeats the mode already set, and still the 0x55 is gone.
TEST_F(CardTest, PpiStartsAsInputsAndModeSetClearsTheLatches) {
  EXPECT_EQ(In(0x304), 0xFF);
  Out(0x307, 0x80);
  Out(0x304, 0x55);
  Out(0x307, 0x80);
  EXPECT_EQ(In(0x304), 0x00);
}

// With bit 7 clear the control port changes one bit of port C: bits 3 to 1 give its number, bit 0
// its new value. 0x0F sets bit 7 and 0x03 sets bit 1, together 0x82.
TEST_F(CardTest, PpiBitSetResetChangesOnePortCBit) {
  Out(0x307, 0x80);
  Out(0x306, 0x00);
  Out(0x307, 0x0F);  // bit 7 set
  Out(0x307, 0x03);  // bit 1 set
  EXPECT_EQ(In(0x306), 0x82);
  Out(0x307, 0x0E);  // bit 7 reset
  EXPECT_EQ(In(0x306), 0x02);
  EXPECT_EQ(card.Ppi().Control(), 0x80);  // not a mode set
}

int g_routine_runs;
bool g_send_eoi;
void ButtonRoutine() {
  ++g_routine_runs;
  if (g_send_eoi) sim::Machine::Current().Ports().Out(0x20, 0x20);
}

// The first press comes while the line is masked and before a routine is hooked, so it waits as a
// request. After the unmask each press is ended by its routine, and the next can run at once: 1 +
// 2 = 3.
TEST_F(CardTest, ButtonRaisesIrq5) {
  card.PressButton();  // masked: stays requested
  EXPECT_TRUE(machine.Pic().Requested(5));

  g_routine_runs = 0;
  g_send_eoi = true;
  machine.Hook(5, ButtonRoutine);
  Out(0x21, 0xDF);
  machine.RecheckInterrupts();
  EXPECT_EQ(g_routine_runs, 1);  // the held request
  card.PressButton();
  card.PressButton();
  EXPECT_EQ(g_routine_runs, 3);
  EXPECT_FALSE(machine.Pic().InService(5));
}

// The first press runs and stays in service; the next two fall together into one request. Ending
// the first therefore brings one more run, not two.
TEST_F(CardTest, PressesDuringServiceAreHeldAsOneRequest) {
  g_routine_runs = 0;
  g_send_eoi = false;
  machine.Hook(5, ButtonRoutine);
  Out(0x21, 0xDF);
  card.PressButton();
  card.PressButton();
  card.PressButton();
  EXPECT_EQ(g_routine_runs, 1);
  EXPECT_TRUE(machine.Pic().InService(5));
  EXPECT_TRUE(machine.Pic().Requested(5));
  // Set before the end-of-interrupt, since the held press may run from then on and must end
  // itself.
  g_send_eoi = true;
  Out(0x20, 0x20);
  machine.RecheckInterrupts();
  EXPECT_EQ(g_routine_runs, 2);
}

// A write that releases a held request runs its routine inside the write;
// watchers see the write first, then what the routine does.
TEST_F(CardTest, WriteIsObservedBeforeTheRoutineItReleases) {
  std::vector<std::uint16_t> written;
  const int id = machine.Ports().AddObserver([&](const sim::PortAccess& a) {
    if (a.write) written.push_back(a.port);
  });
  sim::PortProbe probe(machine.Ports());
  g_routine_runs = 0;
  g_send_eoi = true;
  machine.Hook(5, ButtonRoutine);
  card.PressButton();  // masked: held
  Out(0x21, 0xDF);
  EXPECT_EQ(g_routine_runs, 1);
  // The routine's own 0x20 comes second although it runs before the outer write returns.
  EXPECT_EQ(written, (std::vector<std::uint16_t>{0x21, 0x20}));
  EXPECT_EQ(probe.Writes(0x21), std::vector<std::uint8_t>{0xDF});
  EXPECT_EQ(probe.LastWrite(0x20), 0x20);
  // A port with no writes gives -1, which no byte can be mistaken for.
  EXPECT_EQ(probe.LastWrite(0x300), -1);
  EXPECT_FALSE(probe.Truncated(0x21, true));
  machine.Ports().RemoveObserver(id);
}

// Reads are kept beside writes, and the order across ports survives, so
// that a latch command and the two reads after it can be checked as one.
TEST_F(CardTest, ProbeKeepsReadsAndTheOrderAcrossPorts) {
  sim::PortProbe probe(machine.Ports());
  Out(0x30B, 0x40);
  In(0x309);
  In(0x300);
  // Serials start at 0 and count accesses on all ports, so after three of them the mark is 3, the
  // number the next access gets.
  const std::uint64_t mark = probe.Serial();
  Out(0x300, 0xF7);
  In(0x300);
  EXPECT_EQ(probe.Reads(0x300), (std::vector<std::uint8_t>{0xFE, 0xFE}));
  EXPECT_EQ(probe.Reads(0x300, mark), std::vector<std::uint8_t>{0xFE});
  EXPECT_EQ(probe.Writes(0x300), std::vector<std::uint8_t>{0xF7});
  const std::vector<sim::PortProbe::Access> order = probe.Accesses({0x300, 0x30B});
  // The read of 0x309 took serial 1 but was not asked for, so the list goes 0, 2, 3, 4.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], (sim::PortProbe::Access{0, 0x30B, 0x40, true}));
  EXPECT_EQ(order[1], (sim::PortProbe::Access{2, 0x300, 0xFE, false}));
  EXPECT_EQ(order[2].serial, mark);
  EXPECT_TRUE(probe.Accesses({0x30B}, mark).empty());
}

TEST_F(CardTest, PressOnAMachineNotCurrentWaitsForItsSettle) {
  g_routine_runs = 0;
  g_send_eoi = true;
  machine.Hook(5, ButtonRoutine);
  Out(0x21, 0xDF);
  sim::Machine other;  // current on this thread from here
  // The press reaches the fixture's machine, which is not current, so it stays a request until
  // that machine settles.
  card.PressButton();
  EXPECT_EQ(g_routine_runs, 0);
  EXPECT_TRUE(machine.Pic().Requested(5));
  machine.Settle();
  EXPECT_EQ(g_routine_runs, 1);
  // The routine ends the interrupt on Machine::Current(), so this also shows that Settle makes its
  // own machine current while the routine runs.
  EXPECT_FALSE(machine.Pic().InService(5));
}

// Repeating the LED byte tells nothing, and the three counter writes give two changes, value 0 and
// then the loaded 1. Switch 2 joins switch 0, hence 0x05.
TEST_F(CardTest, ObserverSeesEveryFrontPanelChange) {
  std::vector<sim::CardChange> seen;
  card.AddObserver([&](const sim::CardChange& c) { seen.push_back(c); });
  Out(0x300, 0xF7);
  Out(0x300, 0xF7);  // no change
  card.SetSwitch(2, true);
  card.PressButton();
  machine.RunUntil(5 * sim::kMillisecond);
  card.SetSignalHz(250000);
  Out(0x30B, 0x76);
  Out(0x309, 0x01);
  Out(0x309, 0x00);
  struct Want {
    sim::CardChange::Kind kind;
    std::uint32_t value;
    int channel;
  };
  const std::vector<Want> want = {{sim::CardChange::kLeds, 0xF7, -1},
                                  {sim::CardChange::kSwitches, 0x05, -1},
                                  {sim::CardChange::kButton, 0, -1},
                                  {sim::CardChange::kSignal, 250000, -1},
                                  {sim::CardChange::kCounter, 0, 1},
                                  {sim::CardChange::kCounter, 1, 1}};
  // Stops the test on a wrong count, as the loop indexes both lists.
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].kind, want[i].kind) << i;
    EXPECT_EQ(seen[i].value, want[i].value) << i;
    EXPECT_EQ(seen[i].channel, want[i].channel) << i;
  }
  EXPECT_EQ(seen.back().time, 5 * sim::kMillisecond);
}

}  // namespace
