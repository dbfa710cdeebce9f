/*
 * Checks the 8254 and 8255 drivers on a simulated machine, mostly by the exact port traffic they
 * cause. Such a test builds a chip object on the fixture's machine, calls it and compares what the
 * trace has recorded since the last Take. The others compare values read back, and so rely on how
 * the simulated card behaves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/counter8254.h"
#include "board/ppi8255.h"
#include "port_trace.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace {

using Traffic = std::vector<Access>;

class ChipTest : public ::testing::Test {
 protected:
  sim::Machine machine;
  // Built after the machine it watches and before the test body, so a chip constructor's writes
  // are caught too.
  PortTrace trace{machine};
};

struct ConstructCase {
  std::int32_t channel, mode;
  std::uint8_t control;
};

class CounterConstruction : public ChipTest, public ::testing::WithParamInterface<ConstructCase> {};

TEST_P(CounterConstruction, WritesOneControlByteAndNothingElse) {
  Counter8254 counter(GetParam().channel, GetParam().mode);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x30B, GetParam().control)}));
}

// Channel 2 in mode 5, for one: 0x80 | 0x30 | 0x0A = 0xBA.
INSTANTIATE_TEST_SUITE_P(Board, CounterConstruction,
                         ::testing::Values(ConstructCase{1, 3, 0x76}, ConstructCase{0, 0, 0x30},
                                           ConstructCase{2, 2, 0xB4}, ConstructCase{2, 5, 0xBA}));

TEST_F(ChipTest, CounterResetLoadAndRead) {
  Counter8254 counter(1, 3);
  // Drops the constructor's control byte, so the next Take holds Reset's alone.
  trace.Take();
  counter.Reset();
  EXPECT_EQ(trace.Take(), (Traffic{W(0x30B, 0x70)}));
  counter.Load(1);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x309, 0x01), W(0x309, 0x00)}));
  counter.Load(0x1234);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x309, 0x34), W(0x309, 0x12)}));
  counter.Read();
  EXPECT_EQ(trace.Take(), (Traffic{W(0x30B, 0x40), R(0x309), R(0x309)}));
}

TEST_F(ChipTest, CounterReadJoinsLowThenHigh) {
  // Channel 0 has no clock on the card, so it holds what it is loaded with.
  Counter8254 counter(0, 0);
  counter.Load(0x1234);
  EXPECT_EQ(counter.Read(), 0x1234);
  // Swapped bytes would read back as 0x01FF.
  counter.Load(0xFF01);
  EXPECT_EQ(counter.Read(), 0xFF01);
}

TEST_F(ChipTest, CounterReadIsASnapshotOfTheRunningCount) {
  machine.Card().SetSignalHz(100000);
  Counter8254 counter(1, 3);
  counter.Load(1);
  const std::uint16_t first = counter.Read();
  machine.RunUntil(100 * sim::kMillisecond);
  const std::uint16_t second = counter.Read();
  EXPECT_EQ(first, 1);
  // 100 ms at 100,000 Hz is 10,000 pulses, on top of the 1 loaded.
  EXPECT_EQ(second, 10001);
}

struct PpiCase {
  std::int32_t a, b, c;
  std::uint8_t control;
};

class PpiConstruction : public ChipTest, public ::testing::WithParamInterface<PpiCase> {};

TEST_P(PpiConstruction, WritesTheModeSetByte) {
  Ppi8255 ppi(GetParam().a, GetParam().b, GetParam().c);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x307, GetParam().control)}));
}

// {0, 0, 1} gives 0x89: 0x80 for mode set, 0x08 and 0x01 for the two halves of C.
INSTANTIATE_TEST_SUITE_P(Board, PpiConstruction,
                         ::testing::Values(PpiCase{1, 1, 1, 0x9B}, PpiCase{0, 0, 0, 0x80},
                                           PpiCase{1, 0, 0, 0x90}, PpiCase{0, 1, 0, 0x82},
                                           PpiCase{0, 0, 1, 0x89}));

TEST_F(ChipTest, PpiWriteAndRead) {
  Ppi8255 ppi(0, 0, 0);
  trace.Take();
  ppi.Write(2, 0x55);
  EXPECT_EQ(trace.Take(), (Traffic{W(0x306, 0x55)}));
  // An output port reads back what was last written; port A, not written here, reads 0.
  EXPECT_EQ(ppi.Read(2), 0x55);
  EXPECT_EQ(ppi.Read(0), 0x00);
  EXPECT_EQ(trace.Take(), (Traffic{R(0x306), R(0x304)}));
}

TEST_F(ChipTest, PpiInputsReadNothingConnected) {
  Ppi8255 ppi(1, 1, 1);
  ppi.Write(1, 0x12);
  EXPECT_EQ(ppi.Read(0), 0xFF);
  EXPECT_EQ(ppi.Read(1), 0xFF);
}

}  // namespace
