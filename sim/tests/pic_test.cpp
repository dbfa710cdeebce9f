// The interrupt controller pair on its own, driven through its ports as the
// BIOS and the program drive it, with no CPU behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/event_queue.h"
#include "sim/interrupts.h"
#include "sim/pic.h"
#include "sim/port_bus.h"

namespace {

struct CountingCpu : sim::InterruptDoor {
  void RaiseInterrupt(int) override {}
  void RecheckInterrupts() override { ++rechecks; }
  int rechecks = 0;
};

constexpr std::uint8_t kEoi = 0x20, kReadIrr = 0x0A, kReadIsr = 0x0B;

class PicTest : public ::testing::Test {
 protected:
  // Reached through its ports, every line unmasked, as a test starts from.
  void SetUp() override {
    pic.MapPorts(ports);
    ports.Out(0x21, 0x00);
    ports.Out(0xA1, 0x00);
  }
  // The line the CPU takes, acknowledged as the CPU does.
  int Take() {
    const int line = pic.Pending();
    if (line >= 0) pic.Acknowledge(line);
    return line;
  }
  std::uint8_t Read(std::uint16_t port, std::uint8_t select) {
    ports.Out(port, select);
    return ports.In(port);
  }
  CountingCpu cpu;
  sim::EventQueue clock;
  sim::PortBus ports{clock};
  sim::PicPair pic{cpu};
};

// Each line of both chips, alone: request, acknowledge, end of interrupt,
// with the bits each chip shows at its even port at every step.
class PicLine : public PicTest, public ::testing::WithParamInterface<int> {};

TEST_P(PicLine, RequestServiceAndEndOfInterrupt) {
  const int line = GetParam();
  const bool on_slave = line >= 8;
  const std::uint16_t own = on_slave ? 0xA0 : 0x20;
  const auto bit = static_cast<std::uint8_t>(1u << (line % 8));
  // What the master shows for this line: its own bit, or the cascade's.
  const auto master_bit = static_cast<std::uint8_t>(on_slave ? 1u << 2 : bit);

  pic.Raise(line);
  EXPECT_TRUE(pic.Requested(line));
  EXPECT_EQ(Read(own, kReadIrr), bit);
  EXPECT_EQ(Read(0x20, kReadIrr), master_bit);
  EXPECT_EQ(Read(own, kReadIsr), 0);
  ASSERT_EQ(Take(), line);

  EXPECT_FALSE(pic.Requested(line));
  EXPECT_TRUE(pic.InService(line));
  EXPECT_EQ(Read(own, kReadIrr), 0);
  EXPECT_EQ(Read(0x20, kReadIrr), 0) << "the cascade request follows the slave's";
  EXPECT_EQ(Read(own, kReadIsr), bit);
  EXPECT_EQ(Read(0x20, kReadIsr), master_bit);

  // While in service the line blocks a new request of its own.
  pic.Raise(line);
  EXPECT_EQ(pic.Pending(), -1);

  if (on_slave) {
    ports.Out(0xA0, kEoi);
    EXPECT_FALSE(pic.InService(line));
    EXPECT_EQ(Read(0x20, kReadIsr), 1u << 2) << "the master still serves the cascade";
    EXPECT_EQ(pic.Pending(), -1);
  }
  ports.Out(0x20, kEoi);
  EXPECT_FALSE(pic.InService(line));
  EXPECT_EQ(Read(0x20, kReadIsr), 0);
  EXPECT_EQ(Read(own, kReadIsr), 0);
  EXPECT_EQ(Take(), line) << "the request held while in service";
}

TEST_P(PicLine, MaskHoldsTheRequestUntilUnmasked) {
  const int line = GetParam();
  const std::uint16_t mask_port = line >= 8 ? 0xA1 : 0x21;
  const auto bit = static_cast<std::uint8_t>(1u << (line % 8));
  ports.Out(mask_port, bit);
  EXPECT_TRUE(pic.Masked(line));
  EXPECT_EQ(ports.In(mask_port), bit);
  pic.Raise(line);
  EXPECT_TRUE(pic.Requested(line));
  EXPECT_EQ(pic.Pending(), -1);
  const int before = cpu.rechecks;
  ports.Out(mask_port, 0x00);
  EXPECT_GT(cpu.rechecks, before) << "an unmask may release the request";
  EXPECT_FALSE(pic.Masked(line));
  EXPECT_EQ(pic.Pending(), line);
}

// Master line 2 is the cascade input, which no device drives.
INSTANTIATE_TEST_SUITE_P(AllButTheCascade, PicLine,
                         ::testing::Values(0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         [](const auto& info) { return "Irq" + std::to_string(info.param); });

TEST_F(PicTest, ASlaveLineIsNotSeenOnTheMastersOwnLine) {
  for (int line = 8; line < 16; ++line) {
    SCOPED_TRACE(line);
    pic.Raise(line);
    EXPECT_EQ(Read(0x20, kReadIrr), 0x04) << "only the cascade";
    pic.Acknowledge(pic.Pending());
    ports.Out(0xA0, kEoi);
    ports.Out(0x20, kEoi);
    EXPECT_EQ(Read(0x20, kReadIsr), 0);
  }
}

// Several lines at once: the order the CPU takes them in with end of
// interrupt after each, highest priority first, slave lines in place of
// master line 2.
struct OrderCase {
  const char* name;
  std::uint8_t master_mask, slave_mask;
  std::vector<int> raised;
  std::vector<int> taken;
};

class PicOrder : public PicTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PicOrder, TakenByPriority) {
  const OrderCase& c = GetParam();
  ports.Out(0x21, c.master_mask);
  ports.Out(0xA1, c.slave_mask);
  for (int line : c.raised) pic.Raise(line);
  std::vector<int> taken;
  for (int line; (line = Take()) >= 0;) {
    taken.push_back(line);
    if (line >= 8) ports.Out(0xA0, kEoi);
    ports.Out(0x20, kEoi);
  }
  EXPECT_EQ(taken, c.taken);
}

const OrderCase kOrderCases[] = {
    {"MasterLines", 0x00, 0x00, {7, 3, 0, 5}, {0, 3, 5, 7}},
    {"SlaveLinesBetweenOneAndThree", 0x00, 0x00, {3, 9, 1, 15, 8}, {1, 8, 9, 15, 3}},
    {"MaskedMasterLinesStay", 0xA0, 0x00, {7, 5, 6}, {6}},
    {"MaskedSlaveLinesStay", 0x00, 0x81, {8, 15, 12}, {12}},
    {"CascadeMaskedHidesTheSlave", 0x04, 0x00, {10, 4}, {4}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PicOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PicTest, AMoreUrgentLineNestsAndEndOfInterruptEndsTheInnermost) {
  pic.Raise(6);
  ASSERT_EQ(Take(), 6);
  pic.Raise(7);
  EXPECT_EQ(pic.Pending(), -1) << "a less urgent line waits";
  pic.Raise(0);
  ASSERT_EQ(Take(), 0) << "a more urgent line nests";
  EXPECT_EQ(Read(0x20, kReadIsr), 0x41);
  ports.Out(0x20, kEoi);
  EXPECT_EQ(Read(0x20, kReadIsr), 0x40) << "line 0 ends first";
  EXPECT_EQ(pic.Pending(), -1);
  ports.Out(0x20, kEoi);
  EXPECT_EQ(Read(0x20, kReadIsr), 0x00);
  EXPECT_EQ(Take(), 7);
}

TEST_F(PicTest, SlaveCommandsUpdateTheCascadeRequest) {
  // A request held by the slave's mask shows on the master once unmasked,
  // and leaves it when masked again: both by a command to the slave alone.
  ports.Out(0xA1, 0xFF);
  pic.Raise(12);
  EXPECT_FALSE(pic.Requested(2));
  ports.Out(0xA1, 0x00);
  EXPECT_TRUE(pic.Requested(2));
  ports.Out(0xA1, 0xFF);
  EXPECT_FALSE(pic.Requested(2));
  ports.Out(0xA1, 0x00);

  // A second slave request, held behind the first one's service, reaches
  // the master with the slave's end of interrupt.
  ASSERT_EQ(Take(), 12);
  pic.Raise(13);
  EXPECT_FALSE(pic.Requested(2));
  ports.Out(0xA0, kEoi);
  EXPECT_TRUE(pic.Requested(2));
  ports.Out(0x20, kEoi);
  EXPECT_EQ(Take(), 13);
}

TEST_F(PicTest, ReadSelectionIsPerChipAndStays) {
  pic.Raise(1);
  pic.Raise(9);
  pic.Acknowledge(1);
  pic.Raise(4);
  // Master reads ISR, slave IRR; each keeps its choice across reads.
  ports.Out(0x20, kReadIsr);
  ports.Out(0xA0, kReadIrr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ports.In(0x20), 0x02);
    EXPECT_EQ(ports.In(0xA0), 0x02);
  }
  ports.Out(0x20, kReadIrr);
  EXPECT_EQ(ports.In(0x20), 0x14) << "line 4 and the cascade";
  ports.Out(0xA0, kReadIsr);
  EXPECT_EQ(ports.In(0xA0), 0x00);
  // An initialisation word changes neither the bits nor the choice.
  ports.Out(0x20, 0x11);
  EXPECT_EQ(ports.In(0x20), 0x14);
  EXPECT_TRUE(pic.InService(1));
}

TEST_F(PicTest, AtPowerOnEveryLineIsMasked) {
  sim::PortBus bus{clock};
  sim::PicPair fresh{cpu};
  fresh.MapPorts(bus);
  EXPECT_EQ(bus.In(0x21), 0xFF);
  EXPECT_EQ(bus.In(0xA1), 0xFF);
  fresh.Raise(0);
  fresh.Raise(8);
  EXPECT_EQ(fresh.Pending(), -1);
  EXPECT_EQ(bus.In(0x20), 0x01) << "IRR is the power-on read";
}

}  // namespace
