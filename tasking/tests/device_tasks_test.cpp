#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/led_port.h"
#include "platform/kernel.h"
#include "platform/windows.h"
#include "port_trace.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/text_windows.h"
#include "tasking/device_tasks.h"

namespace {

// The LED task's loop in a task of its own, fed command bytes by the main
// routine; each command is taken and drawn before the next is sent.
class LedLoop : public ::testing::Test {
 protected:
  struct Task {
    LedPort* leds;
    MailboxHandle mailbox;
  };

  // Starts the loop on LEDs whose port byte is start, then sends commands.
  void Run(std::uint8_t start, const std::string& commands) {
    machine_.Start([&] {
      KernelInit(3);
      LedPort leds(start);
      Task task{&leds, NewMailbox(1, 4, "mb_led_op")};
      trace_.Take();
      SpawnTask(
          [](void* p) {
            auto* t = static_cast<Task*>(p);
            RunLedLoop(WindowOpen(5, 15, 36, 17, 500, 7, " LEDs: "), t->mailbox, *t->leds);
          },
          4, 0, 0, &task, "Proc_Led");
      for (char c : commands) MailboxPut(task.mailbox, &c);
      return 0;
    });
    machine_.Settle();
  }
  std::string Shown() {
    const TextWindow* w = machine_.Windows().Find(" LEDs: ");
    return w ? machine_.Windows().AreaLines(*w)[0] : "";
  }

  sim::Machine machine_;
  PortTrace trace_{machine_};
};

TEST_F(LedLoop, AInvertsAllEight) {
  Run(0xF7, "a");
  EXPECT_EQ(trace_.Take(), (std::vector<Access>{W(0x300, 0x08)}));
  EXPECT_EQ(machine_.Card().Leds(), 0x08);
  EXPECT_EQ(Shown(), "Leds: 11101111");
}

TEST_F(LedLoop, InvertingTwiceRestores) {
  Run(0x3C, "aa");
  EXPECT_EQ(trace_.Take(), (std::vector<Access>{W(0x300, 0xC3), W(0x300, 0x3C)}));
  EXPECT_EQ(machine_.Card().Leds(), 0x3C);
  EXPECT_EQ(Shown(), "Leds: 11000011");
}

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
