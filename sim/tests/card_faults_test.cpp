// The card's faults from the world outside: a bouncing push-button and a
// signal whose frequency wanders.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "card_fixture.h"
#include "sim/signal.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;

int g_interrupts = 0;

class ButtonBounce : public CardFixture {
 protected:
  ButtonBounce() : CardFixture({}) {
    g_interrupts = 0;
    // Every edge that reaches the CPU is counted and ended at once.
    machine.Hook(5, [] {
      ++g_interrupts;
      sim::Machine::Current().Pic().Master().EndOfInterrupt();
    });
    machine.Pic().Master().imr = static_cast<std::uint8_t>(machine.Pic().Master().imr & ~(1u << 5));
    card.AddObserver([this](const sim::CardChange& c) {
      if (c.kind == sim::CardChange::kButton) presses.push_back(c);
    });
  }
  std::vector<sim::CardChange> presses;
};

TEST_F(ButtonBounce, EdgesOfEachKind) {
  EXPECT_EQ(sim::Bounce{}.Edges(), std::vector<sim::Nanos>{0});
  const std::vector<sim::Nanos> pattern = sim::Bounce{sim::Bounce::kPattern}.Edges();
  EXPECT_EQ(pattern.size(), 5u);
  EXPECT_LT(pattern.back(), 3 * kMillisecond);
  for (std::uint32_t seed : {0u, 1u, 7u, 123456u}) {
    const std::vector<sim::Nanos> edges = sim::Bounce{sim::Bounce::kSeeded, seed}.Edges();
    SCOPED_TRACE(seed);
    EXPECT_GE(edges.size(), 2u);
    EXPECT_LE(edges.size(), 6u);
    EXPECT_EQ(edges.front(), 0);
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    EXPECT_LE(edges.back(), 5 * kMillisecond);
    EXPECT_EQ(edges, (sim::Bounce{sim::Bounce::kSeeded, seed}.Edges()));
  }
}

// The seeded bounces of a few seeds, as the tree's generator draws them.
TEST(ButtonBounceSeeds, FirstPatternsPinned) {
  using us = std::vector<sim::Nanos>;
  const std::pair<std::uint32_t, us> pinned[] = {
      {0, {0, 516, 2083, 3665, 3739}},
      {2, {0, 3628}},
      {4, {0, 2217, 4558}},
      {8, {0, 1109, 1980, 2993, 3024, 4718}},
  };
  for (const auto& [seed, micros] : pinned) {
    us edges = sim::Bounce{sim::Bounce::kSeeded, seed}.Edges();
    for (sim::Nanos& e : edges) e /= sim::kMicrosecond;
    EXPECT_EQ(edges, micros) << "seed " << seed;
  }
}

// One press is told to observers once; each edge is an interrupt, at its
// own time.
TEST_F(ButtonBounce, EachEdgeInterruptsOnePressIsTold) {
  card.PressButton();
  machine.Settle();
  EXPECT_EQ(g_interrupts, 1);
  card.PressButton(sim::Bounce{sim::Bounce::kPattern});
  machine.Settle();
  EXPECT_EQ(g_interrupts, 2);
  machine.RunUntil(10 * kMillisecond);
  EXPECT_EQ(g_interrupts, 6);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].bounce.kind, sim::Bounce::kNone);
  EXPECT_EQ(presses[1].bounce.kind, sim::Bounce::kPattern);
}

TEST(SignalJitter, WandersWithinItsAmplitudeAndRepeats) {
  const sim::Jitter jitter{500, kMillisecond, 42};
  sim::Signal a(10000), b(10000);
  a.SetJitter(jitter, 0);
  b.SetJitter(jitter, 0);
  bool moved = false;
  for (sim::Nanos t = 0; t < kSecond; t += kMillisecond) {
    const std::uint32_t hz = a.HzAt(t);
    ASSERT_GE(hz, 9500u);
    ASSERT_LE(hz, 10500u);
    moved |= hz != 10000;
    ASSERT_EQ(a.Periods(t), b.Periods(t));
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(a.Hz(), 10000u);
  // Over a second the wander averages out to about the set frequency.
  const double periods = static_cast<double>(a.Periods(kSecond));
  EXPECT_NEAR(periods, 10000.0, 100.0);
}

// The first frequencies of a wander, as the tree's generator draws them,
// the same when a later step is asked first.
TEST(SignalJitter, FirstStepsPinned) {
  const std::vector<std::uint32_t> pinned = {9587, 10425, 10362, 9684, 9795, 10364, 10403, 9515};
  sim::Signal a(10000), late(10000);
  a.SetJitter({500, kMillisecond, 42}, 0);
  late.SetJitter({500, kMillisecond, 42}, 0);
  std::vector<std::uint32_t> hz;
  for (sim::Nanos i = 0; i < 8; ++i) hz.push_back(a.HzAt(i * kMillisecond));
  EXPECT_EQ(hz, pinned);
  EXPECT_EQ(late.HzAt(7 * kMillisecond), pinned[7]);
}

TEST(SignalJitter, OtherSeedsWanderOtherwiseAndNoneIsSteady) {
  sim::Signal a(10000), b(10000), steady(10000);
  a.SetJitter({500, kMillisecond, 1}, 0);
  b.SetJitter({500, kMillisecond, 2}, 0);
  steady.SetJitter({0, kMillisecond, 1}, 0);
  EXPECT_NE(a.Periods(kSecond), b.Periods(kSecond));
  EXPECT_EQ(steady.Periods(kSecond), 10000u);
  // A change of frequency keeps the wander's schedule and the phase.
  const std::uint64_t before = a.Periods(2 * kSecond);
  a.SetHz(0, 2 * kSecond);
  EXPECT_EQ(a.Periods(3 * kSecond), before);
}

// The signal keeps its phase from one question to the next; asked often, at
// repeated instants, across the wander's changes and after hours, it must
// give what a signal asked once at that instant works out from power-on.
TEST(SignalPeriods, AskedOftenOrOnceTheSame) {
  const sim::Jitter wanders[] = {{}, {500, 10 * kMillisecond, 7}, {3, kSecond, 1}};
  // A second after the last ask is the longer way to work it out; 409.6 s
  // is where the period count wraps at 100 kHz.
  const sim::Nanos instants[] = {0, 1, 1, 999'999, 10 * kMillisecond, 10 * kMillisecond, 25 * kMillisecond + 1,
                                 kSecond - 1, kSecond, kSecond, 2 * kSecond - 1, 3 * kSecond - 1,
                                 3 * kSecond + 7, 10 * kSecond, 409'500 * kMillisecond,
                                 409'600 * kMillisecond, 409'600 * kMillisecond + 1, 409'700 * kMillisecond,
                                 2 * 3600 * kSecond + 5, 2 * 3600 * kSecond + 5 * kMillisecond};
  for (const std::uint32_t hz : {1u, 100000u, 4'000'000'000u}) {
    for (const sim::Jitter& jitter : wanders) {
      sim::Signal often(hz);
      often.SetJitter(jitter, 0);
      for (const sim::Nanos t : instants) {
        sim::Signal once(hz);
        once.SetJitter(jitter, 0);
        ASSERT_EQ(often.Periods(t), once.Periods(t)) << hz << " Hz, " << jitter.amplitude_hz << " at " << t;
      }
    }
  }
}

}  // namespace
