/*
 * Checks the parsers that turn command-line style text into durations, clock times and speeds. The
 * first two tests walk tables, so a new case needs only a new entry, and a failure prints the text
 * that caused it. Refused text must give an empty optional, which tests as false and equals no
 * value.
 */
#include "host/common_options.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Digits below one nanosecond are dropped, not refused: 1.0000000001s is a tenth of a nanosecond
// over a second and gives exactly one second.
TEST(Durations, UnitsAndFractionsAreExact) {
  struct Case {
    const char* text;
    sim::Nanos nanos;
  } cases[] = {
      {"0s", 0},
      {"250us", 250 * sim::kMicrosecond},
      {"250ms", 250 * sim::kMillisecond},
      {"10s", 10 * sim::kSecond},
      {"0.1s", 100 * sim::kMillisecond},
      {"2min", 120 * sim::kSecond},
      {"1h", 3600 * sim::kSecond},
      {"0.5h", 1800 * sim::kSecond},
      {"1.0000000001s", sim::kSecond},
      {"1000h", host::kMaxDuration},
      {"60000min", host::kMaxDuration},
      {"0:00:00", 0},
      {"1:30:00", 5400 * sim::kSecond},
      {"00:00:10", 10 * sim::kSecond},
      {"23:59:59.5", (86399 * sim::kSecond) + 500 * sim::kMillisecond},
      {"1000:00:00", host::kMaxDuration},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.text), c.nanos) << c.text;
  // The long numbers probe overflow: 2562047h still fits a signed 64-bit count of nanoseconds but
  // is over the limit, while 9223372036854775807us fits only until it is scaled.
  for (const char* bad : {"", "s", "ms", "1", "1m", "1 s", ".5s", "1..5s", "1.5.5s", "1000.000000001h",
                          "3600000.001s", "2562047h", "9223372036854775807us", "99999999999999999999h",
                          "1:30", "1:5:00", "1:60:00", "1:00:60", "1:00:5", "1:00:00:00", ":00:00",
                          "-1:00:00", "1000:00:01", "1:00:00.", "1:00:00s", "1:00:0x"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

// Empty braces stand for refusal. 2003-02-29 fails because 2003 is no leap year, and 2100 is past
// the accepted years.
TEST(Clocks, RealDatesWithASpaceOrT) {
  struct Case {
    const char* text;
    std::optional<ClockTime> clock;
  } cases[] = {
      {"2003-10-27 14:05:09", ClockTime{2003, 10, 27, 14, 5, 9}},
      {"2003-10-27T14:05:09", ClockTime{2003, 10, 27, 14, 5, 9}},
      {"2024-02-29 23:59:59", ClockTime{2024, 2, 29, 23, 59, 59}},
      {"1980-01-01T00:00:00", ClockTime{1980, 1, 1, 0, 0, 0}},
      {"2003-02-29 12:00:00", {}},  {"1979-12-31 23:59:59", {}}, {"2100-01-01 00:00:00", {}},
      {"2003-10-27t14:05:09", {}},  {"2003-10-27_14:05:09", {}}, {"2003-10-27 24:00:00", {}},
      {"2003-10-27T14:05", {}},     {"2003-10-27", {}},          {"2003-10-27 14:05:09Z", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseClock(c.text), c.clock) << c.text;
}

TEST(Speeds, RatiosAreNamedOrPositive) {
  EXPECT_EQ(ParseSpeed("realtime"), (Speed{false, 1.0}));
  EXPECT_EQ(ParseSpeed("fast"), (Speed{true, 1.0}));
  EXPECT_EQ(ParseSpeed("2"), (Speed{false, 2.0}));
  EXPECT_EQ(ParseSpeed("0.5"), (Speed{false, 0.5}));
  EXPECT_EQ(ParseSpeed("0.001"), (Speed{false, 0.001}));
  EXPECT_EQ(ParseSpeed("1000"), (Speed{false, 1000.0}));
  EXPECT_FALSE(ParseSpeed("0.000999"));
  // Being above zero is not enough: dividing by the smallest positive double already gives
  // infinity.
  EXPECT_FALSE(SpeedOfRatio(4.9e-324));
  EXPECT_FALSE(SpeedOfRatio(1e-21));
  EXPECT_FALSE(ParseSpeed("nan"));
  EXPECT_FALSE(ParseSpeed("1e3"));
  EXPECT_FALSE(ParseSpeed("Fast"));
}

}  // namespace
}  // namespace host
