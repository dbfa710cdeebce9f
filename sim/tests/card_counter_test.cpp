/*
 * Drives the card's 8254 through its ports in virtual time and checks what a program would read
 * back. A test writes a control word and a count, lets the machine run for a chosen time, then
 * latches and reads the count; card.Counter gives a second view of the same channel without
 * touching the ports. The signal feeds channel 1, which counts upward from its load, while
 * channels 0 and 2 hold still and so suit tests of byte order. Expected counts follow from the
 * signal's frequency and the time run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card_fixture.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;

constexpr std::uint16_t kControl = 0x30B;
// Channels 0 to 2 sit at 0x308 to 0x30A, just below the control port.
std::uint16_t Data(int channel) { return static_cast<std::uint16_t>(0x308 + channel); }

// The 8254 through the port bus, with the signal at channel 1.
class CounterTest : public CardFixture {
 protected:
  // At the default 100 kHz a period lasts 10 microseconds, so a millisecond adds 100 counts.
  explicit CounterTest(std::uint32_t hz = 100000) : CardFixture({.signal_hz = hz}) {}
  // Control word low-then-high, then the count low byte first.
  void Program(int channel, int mode, std::uint16_t count) {
    // Channel in bits 7 and 6, 0x30 for both bytes, mode from bit 1 up: channel 1 in mode 3 gives
    // 0x40 | 0x30 | 0x06 = 0x76.
    Out(kControl, static_cast<std::uint8_t>(channel << 6 | 0x30 | mode << 1));
    Out(Data(channel), count & 0xFF);
    Out(Data(channel), count >> 8);
  }
  // Two separate statements fix which read comes first; inside one expression the order would be
  // open. The channel must be set for two bytes and stand at its low byte.
  std::uint16_t Read16(int channel) {
    const std::uint8_t low = In(Data(channel));
    const std::uint8_t high = In(Data(channel));
    return static_cast<std::uint16_t>(low | high << 8);
  }
  // With the two RW bits at 0 the control word is a latch command and leaves the channel's mode
  // alone. If an earlier latch is still unread, this one is ignored and the older count comes
  // back.
  std::uint16_t LatchedRead(int channel) {
    Out(kControl, static_cast<std::uint8_t>(channel << 6));
    return Read16(channel);
  }
  void RunFor(Nanos d) { machine.RunUntil(machine.Now() + d); }
};

struct ControlCase {
  std::uint8_t control;
  int channel, mode, rw;
  bool bcd;
};

class ControlDecoding : public CounterTest, public ::testing::WithParamInterface<ControlCase> {};

// A control word alone must leave the channel stopped with its null count flag up, whatever the
// mode.
TEST_P(ControlDecoding, FieldsLandInTheSelectedChannel) {
  const ControlCase& c = GetParam();
  Out(kControl, c.control);
  const sim::CounterState s = card.Counter(c.channel);
  EXPECT_EQ(s.mode, c.mode);
  EXPECT_EQ(s.rw, c.rw);
  EXPECT_EQ(s.bcd, c.bcd);
  EXPECT_FALSE(s.running);  // waits for a count
  EXPECT_TRUE(s.null_count);
}

// 0x5F splits into channel 01, RW 01, mode 111 and BCD 1. When the middle mode bit is set the top
// one is ignored, so 111 reads as 3 and 110 as 2, while 101 in 0x9A stays mode 5.
INSTANTIATE_TEST_SUITE_P(Card, ControlDecoding,
                         ::testing::Values(ControlCase{0x76, 1, 3, 3, false},  // the program's
                                           ControlCase{0x70, 1, 0, 3, false},  // its Reset
                                           ControlCase{0x30, 0, 0, 3, false},
                                           ControlCase{0xB4, 2, 2, 3, false},
                                           ControlCase{0x5F, 1, 3, 1, true},   // M=111 is mode 3
                                           ControlCase{0x2C, 0, 2, 2, false},  // M=110 is mode 2
                                           ControlCase{0x9A, 2, 5, 1, false}));

// The mode bits in 0x40 are 0; taking them as a new mode would turn mode 3 into mode 0.
TEST_F(CounterTest, LatchCommandKeepsTheProgrammedMode) {
  Out(kControl, 0x76);
  Out(kControl, 0x40);
  const sim::CounterState s = card.Counter(1);
  EXPECT_EQ(s.mode, 3);
  EXPECT_EQ(s.rw, 3);
  EXPECT_TRUE(s.count_latched);
}

// The load reads back as 1, one edge makes it 2, and the 100 edges of the next millisecond make it
// 102. Starting 3 microseconds in keeps each read clear of an edge.
TEST_F(CounterTest, ChannelOneCountsSignalPeriodsUpwardFromTheLoad) {
  RunFor(3 * kMicrosecond);  // off the signal's edges
  Program(1, 3, 1);
  EXPECT_EQ(LatchedRead(1), 1);
  RunFor(10 * kMicrosecond);  // one period at 100 kHz
  EXPECT_EQ(LatchedRead(1), 2);
  RunFor(1 * kMillisecond);
  EXPECT_EQ(LatchedRead(1), 102);
}

// A hundred signal periods pass here, and none may count before a load.
TEST_F(CounterTest, CountWaitsForTheFirstLoad) {
  Out(kControl, 0x76);
  RunFor(kMillisecond);
  EXPECT_EQ(LatchedRead(1), 0);
  EXPECT_FALSE(card.Counter(1).running);
}

// The live count reaches 1000 + 100 while the latch holds 1000. Reading both bytes releases it, so
// the next latch picks up 1100.
TEST_F(CounterTest, LatchFreezesWhileTheCountRunsOn) {
  Program(1, 3, 1000);
  Out(kControl, 0x40);
  RunFor(kMillisecond);
  EXPECT_EQ(card.Counter(1).count, 1100);  // ran on behind the latch
  EXPECT_EQ(Read16(1), 1000);
  EXPECT_FALSE(card.Counter(1).count_latched);
  EXPECT_EQ(LatchedRead(1), 1100);
}

// The live count is 1100 at the second latch; taking it would lose the 1000 not yet read.
TEST_F(CounterTest, SecondLatchBeforeTheReadIsIgnored) {
  Program(1, 3, 1000);
  Out(kControl, 0x40);
  RunFor(kMillisecond);
  Out(kControl, 0x40);
  EXPECT_EQ(Read16(1), 1000);
}

// Channel 0 has no clock, so latched and live reads give the same bytes, and the test shows the
// order alone. After each pair the next read is the low byte again.
TEST_F(CounterTest, LowByteThenHighByteLatchedAndLive) {
  Program(0, 0, 0x1234);
  Out(kControl, 0x00);
  EXPECT_EQ(In(Data(0)), 0x34);
  EXPECT_EQ(In(Data(0)), 0x12);
  EXPECT_EQ(In(Data(0)), 0x34);  // unlatched, same order
  EXPECT_EQ(In(Data(0)), 0x12);
}

// 65530 + 10 = 65540, which is 4 after the wrap at 65536.
TEST_F(CounterTest, LatchedReadIsExactAtItsInstantAcrossTheWrap) {
  Program(1, 3, 65530);
  RunFor(100 * kMicrosecond);  // ten periods
  EXPECT_EQ(LatchedRead(1), 4);
}

TEST_F(CounterTest, SingleByteModes) {
  // With one byte selected, a single write completes the load and the other half is 0. Each read
  // then gives that same byte instead of alternating.
  Out(kControl, 0x10);  // channel 0, low byte only
  Out(Data(0), 0x12);
  EXPECT_EQ(card.Counter(0).count, 0x0012);
  EXPECT_EQ(In(Data(0)), 0x12);
  EXPECT_EQ(In(Data(0)), 0x12);

  Out(kControl, 0xA0);  // channel 2, high byte only
  Out(Data(2), 0x12);
  EXPECT_EQ(card.Counter(2).count, 0x1200);
  Out(kControl, 0x80);
  EXPECT_EQ(In(Data(2)), 0x12);
  EXPECT_FALSE(card.Counter(2).count_latched);  // one read releases
}

// In these 10 milliseconds channel 1 would have moved by 1000.
TEST_F(CounterTest, ChannelsWithoutClockHoldTheirCount) {
  Program(0, 2, 1234);
  Program(2, 3, 4321);
  RunFor(10 * kMillisecond);
  EXPECT_EQ(LatchedRead(0), 1234);
  EXPECT_EQ(LatchedRead(2), 4321);
}

// The first millisecond gives 100, and the control word freezes that value without clearing it. A
// lone low byte does not restart the count; the high byte completes 0x0005, and 100 more periods
// make 105.
TEST_F(CounterTest, ControlWordStopsTheCountUntilTheNextLoad) {
  Program(1, 3, 0);
  RunFor(kMillisecond);
  Out(kControl, 0x76);
  RunFor(kMillisecond);
  EXPECT_EQ(LatchedRead(1), 100);
  Out(Data(1), 0x05);
  EXPECT_TRUE(card.Counter(1).null_count);  // half a count written
  Out(Data(1), 0x00);
  RunFor(kMillisecond);
  EXPECT_EQ(LatchedRead(1), 105);
}

// In a read-back command bits 5 and 4 are active low, for count and status, and bits 1 to 3 select
// counters 0 to 2. The status comes out before the count, and counter 0 keeps both its latches
// because nothing reads it.
TEST_F(CounterTest, ReadBackLatchesStatusThenCount) {
  Program(1, 3, 0x0102);
  Out(kControl, 0xC2);  // read-back, count and status, counter 0 only
  Out(kControl, 0xC4);  // counter 1, count and status
  EXPECT_EQ(In(Data(1)), 0x36);  // RW 11, mode 3, binary, count loaded
  RunFor(kMillisecond);
  EXPECT_EQ(Read16(1), 0x0102);
  EXPECT_FALSE(card.Counter(1).count_latched);
  EXPECT_TRUE(card.Counter(0).count_latched);
  EXPECT_TRUE(card.Counter(0).status_latched);
}

// 0xE8 has bit 5 set, so no count is latched; 0xD4 has bit 4 set, so no status is. The status 0x74
// is the programmed 0x34 plus 0x40 for the null count.
TEST_F(CounterTest, ReadBackOfStatusOrCountAlone) {
  Out(kControl, 0xB4);         // counter 2, mode 2, no count yet
  Out(kControl, 0xE8);         // status only, counter 2
  EXPECT_EQ(In(Data(2)), 0x74);  // null count set
  Program(1, 3, 0x0304);
  Out(kControl, 0xD4);  // count only, counter 1
  RunFor(kMillisecond);
  EXPECT_EQ(Read16(1), 0x0304);
}

// The bytes reads give when latches, read-backs and live reads interleave:
// a status always first, a latched count's bytes in the order the chip's
// byte pointer gives them, and the live count after. Channel 0 holds its
// count, so each byte is known.
struct LatchSequenceCase {
  const char* name;
  std::uint8_t control;  // programs channel 0; then 0x34, 0x12 or the one byte
  std::vector<int> steps;  // >= 0: a control word; -1: a read
  std::vector<int> reads;
};

class LatchSequence : public CounterTest, public ::testing::WithParamInterface<LatchSequenceCase> {};

TEST_P(LatchSequence, BytesComeInTheChipsOrder) {
  const LatchSequenceCase& c = GetParam();
  Out(kControl, c.control);
  Out(Data(0), 0x34);
  // The second byte is written just when both RW bits are set; in a one-byte mode it would be a
  // fresh load and replace 0x34.
  if ((c.control & 0x30) == 0x30) Out(Data(0), 0x12);
  std::vector<int> reads;
  for (const int step : c.steps) {
    if (step < 0) {
      reads.push_back(In(Data(0)));
    } else {
      Out(kControl, static_cast<std::uint8_t>(step));
    }
  }
  EXPECT_EQ(reads, c.reads) << c.name;
  const sim::CounterState s = card.Counter(0);
  // Each sequence must read far enough, or write a control word, to leave neither latch behind.
  EXPECT_FALSE(s.count_latched) << c.name;
  EXPECT_FALSE(s.status_latched) << c.name;
}

// The latch command and two read-backs for counter 0: status alone, then count with status.
constexpr int kRead = -1, kLatch0 = 0x00, kStatus0 = 0xE2, kBoth0 = 0xC2;

// In the first case the latched low byte 0x34 is read, the status 0x30 cuts in, the latched high
// byte 0x12 follows, and then the live low byte. In the third, a live read has already moved the
// byte pointer to the high half, so the latched count comes out as 0x12, 0x34 and the live read
// after it gives 0x12.
INSTANTIATE_TEST_SUITE_P(
    Card, LatchSequence,
    ::testing::Values(
        LatchSequenceCase{"status between the latched bytes", 0x30,
                          {kLatch0, kRead, kStatus0, kRead, kRead, kRead},
                          {0x34, 0x30, 0x12, 0x34}},
        LatchSequenceCase{"count latched behind a status", 0x30,
                          {kStatus0, kLatch0, kRead, kRead, kRead, kRead},
                          {0x30, 0x34, 0x12, 0x34}},
        LatchSequenceCase{"latch after a live low byte", 0x30,
                          {kRead, kLatch0, kRead, kRead, kRead},
                          {0x34, 0x12, 0x34, 0x12}},
        LatchSequenceCase{"second status and count ignored", 0x30,
                          {kLatch0, kStatus0, kLatch0, kStatus0, kRead, kRead, kRead, kRead},
                          {0x30, 0x34, 0x12, 0x34}},
        LatchSequenceCase{"low byte only, both latched", 0x10,
                          {kBoth0, kRead, kRead, kRead},
                          {0x10, 0x34, 0x34}},
        LatchSequenceCase{"high byte only, status after count", 0x20,
                          {kLatch0, kStatus0, kRead, kRead, kRead},
                          {0x20, 0x34, 0x34}},
        LatchSequenceCase{"control word drops both latches", 0x30,
                          {kBoth0, 0x30, kRead, kRead},
                          {0x34, 0x12}}));

// 0x77 is 0x76 with the BCD bit. 9995 plus ten periods is 10005, which leaves 0005.
TEST_F(CounterTest, BcdCountsInDecimalAndWrapsAt10000) {
  Out(kControl, 0x77);
  Out(Data(1), 0x95);
  Out(Data(1), 0x99);
  RunFor(100 * kMicrosecond);
  EXPECT_EQ(LatchedRead(1), 0x0005);
}

// 0.6 s at 1 Hz is 0.6 of a period, and 0.15 s at 2 Hz adds 0.3. Restarting the phase at the
// change would put the first count late. The 100 kHz step adds 100, and 0 Hz stops the count
// without clearing it.
TEST_F(CounterTest, SignalChangeKeepsTheCountAndThePhase) {
  card.SetSignalHz(1);
  Program(1, 3, 0);
  RunFor(600 * kMillisecond);  // 0.6 of a period
  card.SetSignalHz(2);
  RunFor(150 * kMillisecond);  // 0.9
  EXPECT_EQ(LatchedRead(1), 0);
  RunFor(50 * kMillisecond);  // 1.0
  EXPECT_EQ(LatchedRead(1), 1);
  card.SetSignalHz(100000);
  RunFor(kMillisecond);
  EXPECT_EQ(LatchedRead(1), 101);
  card.SetSignalHz(0);
  RunFor(kSecond);
  EXPECT_EQ(LatchedRead(1), 101);
}

// At 500 kHz the extra 3 microseconds are one and a half periods, so one more edge counts. The
// expected reading is 13313.
TEST_F(CounterTest, CountStaysExactAfterHoursOfVirtualTime) {
  card.SetSignalHz(500000);
  Program(1, 3, 0);
  machine.RunUntil(10 * 3600 * kSecond + 3 * kMicrosecond);
  // 1.8e10 periods and one more, modulo 65536.
  EXPECT_EQ(LatchedRead(1), (18'000'000'000ull + 1) % 65536);
}

// The signal's period count wraps every kPeriodModulus periods (409.6 s at
// 100 kHz); a count loaded before the wrap runs on across it.
TEST_F(CounterTest, CountRunsOnAcrossTheWrapOfThePeriodCount) {
  struct Case {
    Nanos load_at;
    std::uint8_t control;
    std::uint16_t loaded, reads;
  };
  // 20003.2 periods after each load: binary adds them, BCD wraps at 10000.
  for (const Case c : {Case{409'500 * kMillisecond, 0x76, 0x1234, 0x1234 + 20003},
                       Case{819'100 * kMillisecond, 0x77, 0x9990, 0x9993}}) {
    // Times here are absolute, so the cases must stand in rising order. Each load comes 100 ms
    // before a wrap of the period count, and the 200.032 ms run carries it across.
    machine.RunUntil(c.load_at);
    Out(kControl, c.control);
    Out(Data(1), c.loaded & 0xFF);
    Out(Data(1), c.loaded >> 8);
    RunFor(200'032 * kMicrosecond);
    // Binary: 4660 + 20003 = 24663. BCD: 9990 + 20003 = 29993, which leaves 9993.
    EXPECT_EQ(LatchedRead(1), c.reads) << int{c.control};
  }
}

struct GateCase {
  std::uint32_t hz;
  Nanos start;
  // Counts over ten consecutive 100 ms gates.
  std::vector<int> differences;
};

class FrequencyGate : public CounterTest, public ::testing::WithParamInterface<GateCase> {
 protected:
  // The case's frequency is needed while the base class builds the machine, so it is read in the
  // constructor.
  FrequencyGate() : CounterTest(GetParam().hz) {}
};

TEST_P(FrequencyGate, CountDifferenceOverEachGate) {
  machine.RunUntil(GetParam().start);
  Program(1, 3, 1);
  std::vector<int> differences;
  std::uint16_t first = LatchedRead(1);
  for (int gate = 0; gate < 10; ++gate) {
    RunFor(100 * kMillisecond);
    const std::uint16_t second = LatchedRead(1);
    // The cast keeps the difference right across a wrap: from 60001 to 4465 it is still 10000.
    // This holds while a gate has fewer than 65536 periods; the largest here has 50000.
    differences.push_back(static_cast<std::uint16_t>(second - first));
    first = second;
  }
  EXPECT_EQ(differences, GetParam().differences);
}

// At 1 Hz the edge at 1.0 s falls on the end of the tenth gate and belongs to it. Started at 450
// ms, the sixth gate runs from 950 to 1050 ms and catches the same edge.
INSTANTIATE_TEST_SUITE_P(
    Card, FrequencyGate,
    ::testing::Values(GateCase{0, 0, std::vector<int>(10, 0)},
                      GateCase{1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                      GateCase{1, 450 * kMillisecond, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
                      GateCase{100000, 0, std::vector<int>(10, 10000)},
                      GateCase{100000, 7 * kMicrosecond, std::vector<int>(10, 10000)},
                      GateCase{250000, 0, std::vector<int>(10, 25000)},
                      GateCase{500000, 1 * kMicrosecond, std::vector<int>(10, 50000)}));

}  // namespace
