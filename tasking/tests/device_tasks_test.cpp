#include <gtest/gtest.h>

#include "tasking/device_tasks.h"

namespace {

TEST(FrequencyValue, TruncatedKilohertzOfTheCountDifference) {
  struct Case {
    std::uint16_t first, second;
    std::int32_t khz;
  };
  const Case cases[] = {
      {30000, 40000, 100}, {500, 500, 0},     {1000, 1099, 0}, {1000, 1100, 1},
      {0, 65535, 655},     {65535, 65535, 0},
      // Across a wrap the difference is exact: 100 kHz stays 100 kHz.
      {60000, 4464, 100},  {65535, 9999, 100}, {40000, 30000, 555}, {65535, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FrequencyValue(c.first, c.second), c.khz) << c.first << " -> " << c.second;
}

}  // namespace
