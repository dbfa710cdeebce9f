/*
 * Checks the conversions between text and the card's switch byte or signal frequency, in both
 * directions, with input the parsers must refuse.
 */
#include <gtest/gtest.h>

#include "sim/card_text.h"

namespace {

// The leftmost character is bit 0, so the text runs opposite to the usual binary notation. Exactly
// eight characters, each 0 or 1, are accepted.
TEST(CardText, SwitchBitsReadSwitchZeroFirst) {
  EXPECT_EQ(sim::ParseSwitchBits("10000000"), 0x01);
  EXPECT_EQ(sim::ParseSwitchBits("00000001"), 0x80);
  EXPECT_EQ(sim::ParseSwitchBits("11111111"), 0xFF);
  for (const char* bad : {"", "1000000", "100000000", "1000000x", "1000000 "})
    EXPECT_FALSE(sim::ParseSwitchBits(bad)) << bad;
  EXPECT_EQ(sim::FormatSwitchBits(0x81), "10000001");
}

// Units ignore case, a bare number is in Hz, and 10 MHz is the highest value taken. A fraction
// must come out in whole hertz: 2.5kHz is 2500, but 1.5Hz is refused. A refusal gives an empty
// optional, distinct from a valid 0.
TEST(CardText, FrequenciesInHzKHzOrMHz) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> hz;
  };
  const Case cases[] = {
      {"100kHz", 100000}, {"250 kHz", 250000}, {"1Hz", 1},        {"0", 0},
      {"0Hz", 0},         {"2.5kHz", 2500},    {"10000kHz", 10000000},
      {"100KHz", 100000}, {"1MHz", 1000000},   {"0.25mhz", 250000}, {"10MHz", 10000000},
      {"100", 100},       {"250000", 250000},  {"1.5", {}},        {"-1Hz", {}},
      {"1.5Hz", {}},      {"20MHz", {}},       {"10.5MHz", {}},    {"10001kHz", {}},
      {"kHz", {}},        {"", {}},            {"1GHz", {}},       {"1 Hz x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::ParseFrequency(c.text), c.hz) << c.text;
  EXPECT_EQ(sim::FormatFrequency(100000), "100 kHz");
  EXPECT_EQ(sim::FormatFrequency(2500), "2.5 kHz");
  EXPECT_EQ(sim::FormatFrequency(0), "0 Hz");
}

}  // namespace
