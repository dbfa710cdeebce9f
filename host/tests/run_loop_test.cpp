/*
 * Drives the run loop with a scripted wall clock, so that pacing, pausing, input and signals are
 * checked to the nanosecond without real waiting. ScriptedWaiter stands in for the clock and the
 * poll: it records the deadline of each wait and moves time to that deadline or to the next
 * scripted arrival. The fixture joins it to a machine whose events record the virtual time they
 * fired at, so a test compares wall deadlines with virtual instants. One test runs the whole
 * program both through the loop and event by event and compares the ends; the last one checks the
 * clock conversion at its extremes.
 */
#include "host/run_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host/common_options.h"
#include "platform/runtime.h"
#include "sim/disk.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/screen.h"

namespace host {
namespace {

// The wall clock starts at 1000 s and the virtual one at 0, so a mix-up of the two shows in the
// results.
constexpr WallNanos kStart = 1'000 * sim::kSecond;
// Plain numbers that are not opened: ScriptedWaiter matches them against the arrivals and polls
// nothing.
constexpr int kKeysFd = 50;
constexpr int kSignalFd = 51;

// A wall clock that moves only when the loop waits: to the deadline, or to
// the next scripted arrival if that comes first.
class ScriptedWaiter : public Waiter {
 public:
  struct Arrival {
    WallNanos wall;
    int fd;
  };
  // With a step, even two looks in a row differ; at the default 0 time stands until a wait or a
  // Jump.
  WallNanos Now() override { return now_ += step; }
  void Wait(std::span<pollfd> fds, std::optional<WallNanos> deadline) override {
    // Recorded before it is known how the wait ends, so a deadline cut short by an arrival is in
    // the list too.
    waits.push_back(deadline ? std::optional<WallNanos>(*deadline - kStart) : std::nullopt);
    for (pollfd& p : fds) p.revents = 0;
    // An arrival at the very deadline goes first. With no deadline the next arrival is taken
    // however far off it is.
    if (!arrivals.empty() && (!deadline || arrivals.front().wall <= *deadline)) {
      Arrival a = arrivals.front();
      arrivals.pop_front();
      // The clock may have passed the arrival already, through step or Jump, and must not go back.
      now_ = std::max(now_, a.wall);
      for (pollfd& p : fds) {
        if (p.fd == a.fd) p.revents = POLLIN;
      }
      return;
    }
    if (deadline) {
      // A deadline already past leaves the clock where it is.
      now_ = std::max(now_, *deadline);
    } else if (on_exhausted) {
      // No deadline and nothing left to arrive would block for ever; the fixture asks the loop to
      // quit here.
      on_exhausted();
    }
  }
  void Jump(WallNanos by) { now_ += by; }

  // Must be in order of time, as only the front is looked at. One is used up per wait.
  std::deque<Arrival> arrivals;
  std::vector<std::optional<WallNanos>> waits;  // deadlines after kStart
  std::function<void()> on_exhausted;
  WallNanos step = 0;  // how far each look at the clock moves it

 private:
  WallNanos now_ = kStart;
};

class RunLoopTest : public ::testing::Test {
 protected:
  // Replaces the loop before it, so an earlier reference is dead after a second call. The machine
  // and the clock go on from where they were.
  RunLoop& MakeLoop(Speed speed) {
    loop_ = std::make_unique<RunLoop>(machine, speed, waiter);
    waiter.on_exhausted = [this] { loop_->RequestQuit(); };
    return *loop_;
  }
  void EventAt(sim::Nanos t) {
    machine.Events().At(t, [this] { fired.push_back(machine.Now()); });
  }
  // The deadlines the loop waited for, in virtual-time terms at ratio 1.
  std::vector<std::optional<WallNanos>> Waits() const { return waiter.waits; }

  // Declared before loop_, and so destroyed after it: the loop refers to both the machine and the
  // waiter.
  sim::Machine machine;
  ScriptedWaiter waiter;
  std::unique_ptr<RunLoop> loop_;
  std::vector<sim::Nanos> fired;
};

constexpr sim::Nanos ms = sim::kMillisecond;
using Deadlines = std::vector<std::optional<WallNanos>>;

TEST_F(RunLoopTest, RealTimeWaitsForEachEventThenBlocksWithoutTimeout) {
  RunLoop& loop = MakeLoop(Speed{});
  loop.AddInput(kKeysFd, [] {});
  EventAt(10 * ms);
  EventAt(30 * ms);
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kQuit);
  EXPECT_EQ(fired, (std::vector<sim::Nanos>{10 * ms, 30 * ms}));
  // The last wait has no deadline, as input may still come; it is the one that runs the script out
  // and ends the loop.
  EXPECT_EQ(Waits(), (Deadlines{10 * ms, 30 * ms, std::nullopt}));
}

TEST_F(RunLoopTest, EveryFrontEndDrawsBeforeEachWaitInTheOrderAdded) {
  RunLoop& loop = MakeLoop(Speed{});
  loop.AddInput(kKeysFd, [] {});
  std::vector<std::string> drawn;
  loop.AddBeforeWait([&] { drawn.push_back("terminal@" + std::to_string(waiter.waits.size())); });
  loop.AddBeforeWait([&] { drawn.push_back("web@" + std::to_string(waiter.waits.size())); });
  EventAt(10 * ms);
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kQuit);
  // The number is the count of waits made so far: both draw before the wait for the event, and
  // both again before the open-ended one.
  EXPECT_EQ(drawn, (std::vector<std::string>{"terminal@0", "web@0", "terminal@1", "web@1"}));
}

TEST_F(RunLoopTest, RatioScalesTheWallClockWaits) {
  for (double ratio : {0.5, 2.0}) {
    waiter.waits.clear();
    // The machine is shared by both rounds, so the second starts at 30 ms of virtual time and its
    // events must be set from there.
    sim::Nanos base = machine.Now();
    RunLoop& loop = MakeLoop(Speed{false, ratio});
    loop.AddInput(kKeysFd, [] {});
    EventAt(base + 10 * ms);
    EventAt(base + 30 * ms);
    WallNanos wall0 = waiter.Now() - kStart;
    loop.Run();
    // At ratio 0.5 the event 10 ms ahead is due after 20 ms of wall time, at 2.0 after 5 ms.
    auto at = [&](sim::Nanos v) { return wall0 + static_cast<WallNanos>(v / ratio); };
    EXPECT_EQ(Waits(), (Deadlines{at(10 * ms), at(30 * ms), std::nullopt})) << ratio;
  }
}

TEST_F(RunLoopTest, InputIsDeliveredAtTheVirtualTimeOfItsArrival) {
  RunLoop& loop = MakeLoop(Speed{false, 2.0});
  std::vector<sim::Nanos> seen;
  loop.AddInput(kKeysFd, [&] { seen.push_back(machine.Now()); });
  EventAt(100 * ms);
  // 7 ms of wall time at twice real time: virtual 14 ms, before the event.
  waiter.arrivals = {{kStart + 7 * ms, kKeysFd}, {kStart + 500 * ms, kKeysFd}};
  loop.Run();
  // The second key comes 500 ms into wall time, which at twice real time is 1000 ms.
  EXPECT_EQ(seen, (std::vector<sim::Nanos>{14 * ms, 1000 * ms}));
  EXPECT_EQ(fired, (std::vector<sim::Nanos>{100 * ms}));
}

TEST_F(RunLoopTest, PausedTheClockStandsAndGoesOnFromWhereItWas) {
  RunLoop& loop = MakeLoop(Speed{});
  std::vector<sim::Nanos> seen;
  loop.AddInput(kKeysFd, [&] {
    seen.push_back(machine.Now());
    loop.SetPaused(!loop.Paused());
  });
  EventAt(100 * ms);
  waiter.arrivals = {{kStart + 10 * ms, kKeysFd}, {kStart + 2000 * ms, kKeysFd}};
  loop.Run();
  // The second key comes 1990 ms later on the wall and still finds the board at 10 ms.
  EXPECT_EQ(seen, (std::vector<sim::Nanos>{10 * ms, 10 * ms}));
  EXPECT_EQ(fired, (std::vector<sim::Nanos>{100 * ms}));
  // The 90 ms left to the event are waited for from the instant it went on.
  EXPECT_EQ(Waits(), (Deadlines{100 * ms, std::nullopt, 2090 * ms, std::nullopt}));
}

// A finished run looked back at: its ended board is held, and the loop
// serves until let go.
TEST_F(RunLoopTest, HeldStillAnEndedBoardStillTakesInputUntilItGoesOn) {
  RunLoop& loop = MakeLoop(Speed{});
  machine.Start([] { return 4; });
  // Lets the program run, so that it has ended before the loop starts.
  machine.Settle();
  ASSERT_TRUE(machine.Ended());
  int taken = 0;
  loop.AddInput(kKeysFd, [&] {
    if (++taken == 2) loop.SetPaused(false);
  });
  loop.SetPaused(true);
  waiter.arrivals = {{kStart + 10 * ms, kKeysFd}, {kStart + 20 * ms, kKeysFd}};
  // Held still, the loop outlives the ended board: kEnded comes only after the second key lets go.
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kEnded);
  EXPECT_EQ(taken, 2);
}

TEST_F(RunLoopTest, FastJumpsFromEventToEventAndStopsAtTheLimit) {
  RunLoop& loop = MakeLoop(Speed{true, 1.0});
  EventAt(3600 * sim::kSecond);
  EventAt(7200 * sim::kSecond);
  loop.SetStopAt(5400 * sim::kSecond);
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kStopAt);
  // The clock is brought to the limit itself and does not stay at the last event, 3600 s.
  EXPECT_EQ(machine.Now(), 5400 * sim::kSecond);
  EXPECT_EQ(fired, (std::vector<sim::Nanos>{3600 * sim::kSecond}));
  EXPECT_EQ(waiter.Now(), kStart) << "fast mode never waits on the wall clock";
}

TEST_F(RunLoopTest, NothingScheduledAndNoInputIsIdle) {
  RunLoop& fast = MakeLoop(Speed{true, 1.0});
  EXPECT_EQ(fast.Run(), RunLoop::Stop::kIdle);
  // This destroys the first loop; fast must not be used from here on.
  RunLoop& paced = MakeLoop(Speed{});
  EXPECT_EQ(paced.Run(), RunLoop::Stop::kIdle);
  // With no event and no input nothing could end a wait, so the loop returns without one, at
  // either speed.
  EXPECT_TRUE(waiter.waits.empty());
}

TEST_F(RunLoopTest, RealTimeStopAtWaitsOutTheWallClock) {
  RunLoop& loop = MakeLoop(Speed{});
  loop.SetStopAt(2 * sim::kSecond);
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kStopAt);
  EXPECT_EQ(machine.Now(), 2 * sim::kSecond);
  // No event is set: the limit itself is the deadline.
  EXPECT_EQ(Waits(), (Deadlines{2 * sim::kSecond}));
}

TEST_F(RunLoopTest, TerminatingSignalsStopOthersAreHandedOver) {
  RunLoop& loop = MakeLoop(Speed{});
  // One batch for each arrival on the signal descriptor.
  std::deque<std::vector<int>> batches = {{28}, {15}};
  std::vector<int> handed;
  loop.WatchSignals(
      kSignalFd,
      [&] {
        std::vector<int> batch = batches.front();
        batches.pop_front();
        return batch;
      },
      [&](int sig) {
        handed.push_back(sig);
        // True ends the run, false lets it go on: 28 is dealt with here, 15 stops the loop.
        return sig != 28;
      });
  EventAt(50 * ms);
  waiter.arrivals = {{kStart + 1 * ms, kSignalFd}, {kStart + 2 * ms, kSignalFd}};
  EXPECT_EQ(loop.Run(), RunLoop::Stop::kSignal);
  EXPECT_EQ(loop.signal(), 15);
  EXPECT_EQ(handed, (std::vector<int>{28, 15}));
  // Stopped at the virtual instant the second signal came, well before the event at 50 ms.
  EXPECT_EQ(machine.Now(), 2 * ms);
  EXPECT_TRUE(fired.empty());
}

TEST_F(RunLoopTest, ASecondSignalWatcherCannotGoOn) {
  RunLoop& loop = MakeLoop(Speed{});
  loop.WatchSignals(kSignalFd, [] { return std::vector<int>{}; });
  // Runs the second call in a child process, which must die with this text on standard error.
  EXPECT_DEATH(loop.WatchSignals(kSignalFd + 1, [] { return std::vector<int>{}; }), "watched already");
}

TEST_F(RunLoopTest, AfterASuspensionTheBoardDoesNotRaceToCatchUp) {
  RunLoop& loop = MakeLoop(Speed{});
  // A tick every 10 ms, for 100 ms.
  std::function<void()> tick = [&] {
    // Sets itself again until 100 ms. The events refer to tick, so it must live until the run is
    // over.
    fired.push_back(machine.Now());
    if (machine.Now() < 100 * ms) machine.Events().After(10 * ms, tick);
  };
  machine.Events().At(10 * ms, tick);
  loop.SetStopAt(100 * ms);
  // The wall clock leaps 5 s while the key is handled, as if the process had been stopped.
  loop.AddInput(kKeysFd, [&] { waiter.Jump(5 * sim::kSecond); });
  waiter.arrivals = {{kStart + 35 * ms, kKeysFd}};
  loop.Run();
  Deadlines waits = Waits();
  // Up to the input, the ticks keep their times; after it, they are spaced
  // 10 ms from the resumed wall clock rather than all due at once.
  ASSERT_GE(waits.size(), 5u);
  EXPECT_EQ(waits[0], 10 * ms);
  // The tick at 40 ms is waited for, but the key at 35 ms cuts that wait short.
  EXPECT_EQ(waits[3], 40 * ms);
  WallNanos resumed = 5 * sim::kSecond + 35 * ms;
  // The overdue tick is due at the present, 5035 ms, and the next one at 5045 ms.
  EXPECT_EQ(waits[4], resumed);
  EXPECT_EQ(waits[5], resumed + 10 * ms);
}

// The whole program, run through the loop and, apart, event by event (where
// no delay ends inside its call), with the same keys reaching it at the same
// instants, ends on the same screen, log and count of the kernel's events.
// The loop gets there with far fewer rounds through the host, and paced, the
// board is never ahead of the wall clock.
TEST(RunLoopProgramTest, EndsAsTheRunEventByEventDoes) {
  constexpr sim::Nanos kEnd = 600 * sim::kSecond;
  static const char kKeys[] = "l\r3\rl\r3\rs\r";
  struct End {
    std::string screen, log;
    std::uint64_t events;
    sim::Nanos now;
    // How often the host had to settle the machine; the only field in which the two runs should
    // differ.
    std::uint64_t settles;
  };
  const auto end_of = [](sim::Machine& machine, const sim::Disk& disk) {
    const std::string* log = disk.Held("logfil.txt");
    // Held gives null when there is no such file, which reads as an empty log.
    return End{machine.Screen().DumpUtf8(), log ? *log : "", machine.Kernel().EventCount(), machine.Now(),
               machine.Settles()};
  };
  for (const Speed speed : {Speed{true, 1.0}, Speed{false, 1000.0}}) {
    SCOPED_TRACE(speed.fast ? "fast" : "paced");
    // The virtual instant each key reached the board, noted in the looped run and replayed in the
    // other. Its size is also the index of the next key.
    std::vector<sim::Nanos> typed;
    End looped;
    {
      sim::Disk disk(sim::Disk::Kind::kMemory);
      sim::Machine machine({}, &disk);
      machine.Start(ProgramMain);
      ScriptedWaiter waiter;
      // Each look at the clock costs 50 us, so wall time passes while the loop works; at ratio
      // 1000 that is 50 ms for the board.
      waiter.step = 50'000;
      // Keys come 0.5 ms apart on the wall, half a second of the board's time at ratio 1000.
      for (int i = 0; kKeys[i]; ++i) waiter.arrivals.push_back({kStart + (i + 1) * 500'000, kKeysFd});
      RunLoop loop(machine, speed, waiter);
      loop.SetStopAt(kEnd);
      loop.AddInput(kKeysFd, [&] {
        // Typed before the instant is noted, since noting it moves typed.size() on to the next
        // key.
        machine.Keyboard().TypeChar(static_cast<std::uint8_t>(kKeys[typed.size()]));
        typed.push_back(machine.Now());
      });
      bool ahead = false;
      loop.AddBeforeWait([&] {
        const double wall = static_cast<double>(waiter.Now() - kStart);
        // Holds on to a single lapse for the rest of the run. Fast mode is left out, as it does
        // not follow the wall clock.
        ahead = ahead || (!speed.fast && static_cast<double>(machine.Now()) > wall * speed.ratio);
      });
      ASSERT_EQ(loop.Run(), RunLoop::Stop::kStopAt);
      EXPECT_FALSE(ahead) << "the board ran ahead of the wall clock";
      // The size of kKeys includes its closing zero. A key not delivered would make the replay
      // below a different run.
      ASSERT_EQ(typed.size(), sizeof kKeys - 1);
      looped = end_of(machine, disk);
    }
    sim::Disk disk(sim::Disk::Kind::kMemory);
    sim::Machine machine({}, &disk);
    machine.Start(ProgramMain);
    const auto run_to = [&](sim::Nanos t) {
      machine.Settle();
      while (!machine.Ended() && machine.NextEventTime() <= t) machine.Step();
      // The last event may lie before t; the clock must stand exactly at t when the next key is
      // typed.
      if (machine.Now() < t) machine.Events().AdvanceTo(t);
      machine.Settle();
    };
    for (std::size_t i = 0; i < typed.size(); ++i) {
      run_to(typed[i]);
      machine.Keyboard().TypeChar(static_cast<std::uint8_t>(kKeys[i]));
    }
    run_to(kEnd);
    const End stepped = end_of(machine, disk);
    EXPECT_EQ(looped.screen, stepped.screen);
    EXPECT_EQ(looped.log, stepped.log);
    // Without this, two runs that both wrote no log would pass as equal.
    EXPECT_NE(looped.log, "");
    EXPECT_EQ(looped.events, stepped.events);
    EXPECT_EQ(looped.now, stepped.now);
    if (speed.fast) {
      // Less than a tenth of the rounds of the run event by event.
      EXPECT_LT(looped.settles * 10, stepped.settles);
    }
  }
}

// At the slowest ratio a delay centuries ahead would overflow the wall clock.
TEST(PacerTest, FarInstantsSaturateInsteadOfOverflowing) {
  Pacer slow(kMinSpeedRatio);
  slow.Anchor(1'000'000'000, 0);
  // A product that wrapped around would be negative or small; a quarter of the range is enough to
  // tell that from a saturated one.
  EXPECT_GT(slow.WallFor(sim::kNever), WallNanos{INT64_MAX / 4});
  // From the anchor at 1 s, one virtual second at the slowest ratio takes 1000 s of wall time.
  EXPECT_NEAR(static_cast<double>(slow.WallFor(sim::kSecond)), 1'000'000'000 + 1000.0 * sim::kSecond, 1);
  Pacer fast(kMaxSpeedRatio);
  fast.Anchor(0, 0);
  EXPECT_GT(fast.VirtualFor(INT64_MAX), sim::Nanos{INT64_MAX / 4});
  // The same must hold downwards: an instant far before the anchor stays far below zero.
  EXPECT_LT(fast.VirtualFor(INT64_MIN), sim::Nanos{INT64_MIN / 4});
}

}  // namespace
}  // namespace host
