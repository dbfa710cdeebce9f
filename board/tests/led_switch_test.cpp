/*
 * Checks the exact bytes that LedPort and SwitchPort exchange with port 0x300 of a simulated
 * machine, and the BitMask helper for bit numbers. A PortTrace on the machine collects the
 * accesses, and Take hands them over and empties the record, so a test calls it once after its
 * setup to leave only the traffic it wants to compare. Both directions are active low: a 0 bit in
 * the port byte means LED lit or switch on, while the masks and answers of the classes use 1 for
 * that.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/bit_mask.h"
#include "board/led_port.h"
#include "board/switch_port.h"
#include "port_trace.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace {

using Traffic = std::vector<Access>;

// Numbers from 8 up must give an empty mask. 32 and 33 are tried because a bare shift of an int by
// that much is undefined, and on x86 it wraps round to bit 0 or 1.
TEST(BitMask, SingleBitUpToSevenEmptyAbove) {
  for (int n = 0; n < 8; ++n) EXPECT_EQ(BitMask(static_cast<std::uint8_t>(n)), 1 << n) << n;
  for (int n : {8, 9, 31, 32, 33, 255}) EXPECT_EQ(BitMask(static_cast<std::uint8_t>(n)), 0) << n;
}

class LedPortTest : public ::testing::Test {
 protected:
  sim::Machine machine;
  // Declared after the machine so that it is destroyed first: its destructor still has to remove
  // the observer from the machine's ports.
  PortTrace trace{machine};
};

TEST_F(LedPortTest, ConstructionPutsAllOut) {
  LedPort leds;
  EXPECT_EQ(trace.Take(), (Traffic{W(0x300, 255)}));
  for (int n = 0; n < 8; ++n) EXPECT_EQ(leds.IsLit(static_cast<std::uint8_t>(n)), 0) << n;
  EXPECT_EQ(leds.GetLitMask(), 0);
}

// The start value goes out unchanged, not as a lit mask: the zeros in bits 4 to 7 of 0x0F light
// those LEDs, so the lit mask is 0xF0.
TEST_F(LedPortTest, InitialValueIsWrittenInPortForm) {
  LedPort leds(0x0F);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x300, 0x0F)}));
  EXPECT_EQ(machine.Card().LitMask(), 0xF0);
  EXPECT_EQ(leds.GetLitMask(), 0xF0);
}

TEST_F(LedPortTest, ToggleThreeTwice) {
  LedPort leds;
  trace.Take();
  leds.Toggle(3);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x300, 0xF7)}));
  EXPECT_EQ(leds.IsLit(3), 1);
  EXPECT_EQ(leds.GetLitMask(), 8);
  leds.Toggle(3);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x300, 0xFF)}));
}

// Each operation from a known state: the byte written, once.
struct LedCase {
  const char* name;
  std::uint8_t start;
  void (*op)(LedPort&);
  std::uint8_t written;
};

class LedOperations : public LedPortTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedOperations, WritesTheNewStateOnce) {
  LedPort leds(GetParam().start);
  // Drops the constructor's write, so that the comparison sees the operation's write alone.
  trace.Take();
  GetParam().op(leds);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x300, GetParam().written)}));
  EXPECT_EQ(leds.GetLitMask(), static_cast<std::uint8_t>(~GetParam().written));
}

// Numbers above 7 change no bit but still cost one write of the old byte, as in Toggle9: 0x5A
// stays 0x5A. SetLitMask inverts its argument, so 0x81 goes out as 0x7E.
INSTANTIATE_TEST_SUITE_P(
    Board, LedOperations,
    ::testing::Values(LedCase{"TurnOn0", 0xFF, [](LedPort& l) { l.TurnOn(0); }, 0xFE},
                      LedCase{"TurnOnLit", 0xFE, [](LedPort& l) { l.TurnOn(0); }, 0xFE},
                      LedCase{"TurnOff7", 0x00, [](LedPort& l) { l.TurnOff(7); }, 0x80},
                      LedCase{"AllOff", 0x12, [](LedPort& l) { l.AllOff(); }, 0xFF},
                      LedCase{"Toggle9", 0x5A, [](LedPort& l) { l.Toggle(9); }, 0x5A},
                      LedCase{"TurnOn8", 0x5A, [](LedPort& l) { l.TurnOn(8); }, 0x5A},
                      LedCase{"TurnOff255", 0x5A, [](LedPort& l) { l.TurnOff(255); }, 0x5A},
                      LedCase{"SetLitMask81", 0xFF, [](LedPort& l) { l.SetLitMask(0x81); }, 0x7E}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedPortTest, QueriesTakeNoPortAccessAndOutOfRangeReadsLit) {
  LedPort leds;
  leds.SetLitMask(0x81);
  trace.Take();
  EXPECT_EQ(leds.IsLit(0), 1);
  EXPECT_EQ(leds.IsLit(1), 0);
  EXPECT_EQ(leds.IsLit(7), 1);
  EXPECT_EQ(leds.IsLit(8), 1);
  EXPECT_EQ(leds.IsLit(255), 1);
  EXPECT_EQ(leds.GetLitMask(), 0x81);
  EXPECT_TRUE(trace.Take().empty());
}

// Switch n on reads as a 0 bit on the port.
struct SwitchCase {
  std::uint8_t port_byte;
  std::uint8_t on;  // bit n: IsOn(n) is 1
};

class SwitchReads : public ::testing::TestWithParam<SwitchCase> {
 protected:
  sim::Machine machine;
  PortTrace trace{machine};
};

TEST_P(SwitchReads, EachQueryReadsThePortOnce) {
  // SetSwitches takes 1 for on, so the wanted port byte is inverted first: 0xFE becomes 0x01,
  // switch 0 alone on.
  machine.Card().SetSwitches(static_cast<std::uint8_t>(~GetParam().port_byte));
  SwitchPort switches;
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(switches.IsOn(static_cast<std::uint8_t>(n)), (GetParam().on >> n) & 1) << n;
    EXPECT_EQ(trace.Take(), (Traffic{R(0x300)})) << n;
  }
  EXPECT_EQ(switches.IsOn(8), 1);  // empty mask finds the bit 0
  EXPECT_EQ(switches.IsOn(200), 1);
}

INSTANTIATE_TEST_SUITE_P(Board, SwitchReads,
                         ::testing::Values(SwitchCase{0xFE, 0x01}, SwitchCase{0xFF, 0x00},
                                           SwitchCase{0x00, 0xFF}, SwitchCase{0x5A, 0xA5}));

TEST(SwitchPortTest, ConstructionTouchesNoPortAndEveryAnswerIsFresh) {
  sim::Machine machine;
  PortTrace trace{machine};
  SwitchPort switches;
  EXPECT_TRUE(trace.Take().empty());
  EXPECT_EQ(switches.IsOn(4), 0);
  machine.Card().SetSwitch(4, true);
  EXPECT_EQ(switches.IsOn(4), 1);
}

}  // namespace
