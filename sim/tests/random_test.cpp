// The tree's one generator: its first draws pinned for a few seeds, so that
// a change of generator or of a distribution shows here before it moves
// every seeded run, and its distributions held to being fair at the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "sim/random.h"

namespace {

// The first n draws of a fresh generator.
template <class Draw>
auto First(std::uint64_t seed, Draw draw, std::size_t n) {
  sim::Random random(seed);
  std::vector<decltype(draw(random))> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(draw(random));
  return out;
}

TEST(Random, FirstDrawsOfAFewSeeds) {
  // splitmix64's published first output from the state 0.
  EXPECT_EQ(sim::SplitMix64(0), 0xE220A8397B1DCDAFull);
  const auto next = [](sim::Random& r) { return r.Next(); };
  EXPECT_EQ(First(0, next, 4), (std::vector<std::uint64_t>{0x99EC5F36CB75F2B4ull, 0xBF6E1F784956452Aull,
                                                         0x1A5F849D4933E6E0ull, 0x6AA594F1262D2D2Cull}));
  EXPECT_EQ(First(1, next, 4), (std::vector<std::uint64_t>{0xB3F2AF6D0FC710C5ull, 0x853B559647364CEAull,
                                                         0x92F89756082A4514ull, 0x642E1C7BC266A3A7ull}));
  // A stream of a seed is its own generator, the same whenever it is made.
  std::vector<std::uint64_t> streams;
  for (std::uint64_t stream = 0; stream < 4; ++stream) streams.push_back(sim::Random(9, stream).Next());
  EXPECT_EQ(streams, (std::vector<std::uint64_t>{0xC82104B348C3F191ull, 0x488E2D95248B5F7Bull,
                                                 0x9DEB7D07A199AFA9ull, 0x79458FB666AE1B5Aull}));

  using Draw = std::function<std::int64_t(sim::Random&)>;
  struct Case {
    const char* what;
    std::uint64_t seed;
    Draw draw;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {"between 0 99", 1, [](sim::Random& r) { return r.Between(0, 99); }, {70, 52, 57, 39, 69, 14, 7, 38}},
      {"between 0 99", 42, [](sim::Random& r) { return r.Between(0, 99); }, {8, 37, 68, 92, 99, 76, 71, 85}},
      {"between -5 5", 7, [](sim::Random& r) { return r.Between(-5, 5); }, {2, -2, 4, 5, 5, 4, -5, -4}},
      {"chance 0.3", 1, [](sim::Random& r) { return r.Chance(0.3); }, {0, 0, 0, 0, 0, 1, 1, 0}},
      {"unit in millionths", 42, [](sim::Random& r) { return static_cast<std::int64_t>(r.Unit() * 1e6); },
       {83862, 378980, 680043, 924692, 991803, 769739, 719258, 850008}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", seed " << c.seed);
    EXPECT_EQ(First(c.seed, c.draw, c.expected.size()), c.expected);
  }
}

// On a range of three quarters of 2^64 a plain modulo gives the lowest third
// twice its share, and a multiply without rejection every third value.
TEST(Random, BelowIsFairWhereModuloIsNot) {
  const std::uint64_t n = 0xC000000000000000ull;
  sim::Random random(3);
  const int draws = 30000;
  int low = 0, thirds = 0;
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t v = random.Below(n);
    ASSERT_LT(v, n);
    low += v < n / 3;
    thirds += v % 3 == 0;
  }
  EXPECT_NEAR(low, draws / 3, draws / 50);
  EXPECT_NEAR(thirds, draws / 3, draws / 50);
}

TEST(Random, BetweenReachesBothEndsAndNoFurther) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t lo, hi;
  };
  for (const Case c : {Case{4, 4}, Case{-3, 3}, Case{0, 1}, Case{kMax - 2, kMax}, Case{kMin, kMin + 2}}) {
    sim::Random random(11);
    std::vector<bool> seen(static_cast<std::size_t>(c.hi - c.lo + 1));
    for (int i = 0; i < 200; ++i) {
      const std::int64_t v = random.Between(c.lo, c.hi);
      ASSERT_GE(v, c.lo);
      ASSERT_LE(v, c.hi);
      seen[static_cast<std::size_t>(v - c.lo)] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(seen.size(), true)) << c.lo << ".." << c.hi;
  }
  // The whole 64 bits: both signs come up.
  sim::Random random(11);
  bool negative = false, positive = false;
  for (int i = 0; i < 64; ++i) (random.Between(kMin, kMax) < 0 ? negative : positive) = true;
  EXPECT_TRUE(negative && positive);
}

TEST(Random, ChanceAtItsEnds) {
  sim::Random random(5);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(random.Chance(0.0));
    ASSERT_TRUE(random.Chance(1.0));
    const double u = random.Unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

}  // namespace
