#include "host/common_options.h"

#include <gtest/gtest.h>

namespace host {
namespace {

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
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.text), c.nanos) << c.text;
  for (const char* bad : {"", "s", "ms", "1", "1m", "1 s", ".5s", "1..5s", "1.5.5s", "1000.000000001h",
                          "3600000.001s", "2562047h", "9223372036854775807us", "99999999999999999999h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

TEST(Speeds, RatiosAreNamedOrPositive) {
  EXPECT_EQ(ParseSpeed("realtime"), (Speed{false, 1.0}));
  EXPECT_EQ(ParseSpeed("fast"), (Speed{true, 1.0}));
  EXPECT_EQ(ParseSpeed("2"), (Speed{false, 2.0}));
  EXPECT_EQ(ParseSpeed("0.5"), (Speed{false, 0.5}));
  EXPECT_EQ(ParseSpeed("0.001"), (Speed{false, 0.001}));
  EXPECT_EQ(ParseSpeed("1000"), (Speed{false, 1000.0}));
  EXPECT_FALSE(ParseSpeed("0.000999"));
  EXPECT_FALSE(SpeedOfRatio(4.9e-324));
  EXPECT_FALSE(SpeedOfRatio(1e-21));
  EXPECT_FALSE(ParseSpeed("nan"));
  EXPECT_FALSE(ParseSpeed("1e3"));
  EXPECT_FALSE(ParseSpeed("Fast"));
}

}  // namespace
}  // namespace host
