#include <gtest/gtest.h>

#include <vector>

#include "board/button_irq.h"
#include "platform/kernel.h"
#include "platform/ports.h"
#include "port_trace.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace {

using Traffic = std::vector<Access>;

// The handle variables the button is given, as start-up keeps them.
SemaphoreHandle g_knap;
SemaphoreHandle g_other;
SemaphoreHandle g_never;
// Virtual instants at which the switch task passed its waits, per semaphore.
std::vector<sim::Nanos> g_knap_passes;
std::vector<sim::Nanos> g_other_passes;
ButtonIrq* g_button;

void Waiter(SemaphoreHandle* handle, std::vector<sim::Nanos>* passes) {
  for (;;) {
    WaitSemaphore(*handle);
    passes->push_back(sim::Machine::Current().Now());
  }
}

// Waits first after a 10-tick delay, so that presses can come before it.
void SwitchTask(void*) {
  DelayTicks(10);
  Waiter(&g_knap, &g_knap_passes);
}
void OtherTask(void*) { Waiter(&g_other, &g_other_passes); }

class ButtonIrqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_knap_passes.clear();
    g_other_passes.clear();
    machine.Start([] {
      KernelInit(3);
      g_knap = NewSemaphore(kCountingSemaphore, 0, 0, "knapSwitch");
      g_other = NewSemaphore(kCountingSemaphore, 0, 0, "other");
      g_never = NewSemaphore(kCountingSemaphore, 0, 0, "never");
      // Lives in the main task's frame, which never returns.
      ButtonIrq button(5, &g_knap);
      g_button = &button;
      SetTickInterval(10000);  // returns after the first tick
      SpawnTask(SwitchTask, 4, 0, 0, nullptr, "Proc_Switch");
      SpawnTask(OtherTask, 4, 0, 0, nullptr, "other");
      WaitSemaphore(g_never);
      return 0;
    });
    machine.Settle();
  }
  // Past the switch task's delay.
  void LetTheSwitchTaskWait() { machine.RunUntil(machine.Now() + 200 * sim::kMillisecond); }

  sim::Machine machine;
};

TEST_F(ButtonIrqTest, ConstructionHooksAndUnmasksLine5) {
  EXPECT_EQ(ButtonIrq::irqNumber, 5);
  EXPECT_EQ(ButtonIrq::semaphoreRef, &g_knap);
  EXPECT_EQ(PortIn(0x21) & 0x20, 0);
  EXPECT_FALSE(machine.Pic().Masked(5));
}

TEST_F(ButtonIrqTest, EachPressSignalsOnceAndEndsTheInterruptAtTheMasterOnly) {
  LetTheSwitchTaskWait();
  PortTrace trace(machine, 0x20, 0xA1);
  for (int press = 1; press <= 3; ++press) {
    machine.Card().PressButton();
    machine.Settle();
    EXPECT_EQ(g_knap_passes.size(), static_cast<std::size_t>(press));
    EXPECT_EQ(trace.Take(), (Traffic{W(0x20, 0x20)})) << press;
    EXPECT_FALSE(machine.Pic().InService(5));
  }
  EXPECT_TRUE(g_other_passes.empty());
}

TEST_F(ButtonIrqTest, TwoPressesBeforeTheWaitLeaveTwoSignals) {
  machine.Card().PressButton();
  machine.RunUntil(machine.Now() + 30 * sim::kMillisecond);
  machine.Card().PressButton();
  machine.Settle();
  EXPECT_TRUE(g_knap_passes.empty());  // still in its delay
  LetTheSwitchTaskWait();
  ASSERT_EQ(g_knap_passes.size(), 2u);
  EXPECT_EQ(g_knap_passes[0], g_knap_passes[1]);  // passed both at once
}

TEST_F(ButtonIrqTest, HandlerReadsTheHandleAtEveryInterrupt) {
  LetTheSwitchTaskWait();
  const SemaphoreHandle knap = g_knap;
  g_knap = g_other;
  machine.Card().PressButton();
  machine.Settle();
  g_knap = knap;
  EXPECT_TRUE(g_knap_passes.empty());
  EXPECT_EQ(g_other_passes.size(), 1u);
}

TEST_F(ButtonIrqTest, DisableStopsTheSignals) {
  LetTheSwitchTaskWait();
  g_button->Disable();
  EXPECT_TRUE(machine.Pic().Masked(5));
  machine.Card().PressButton();
  machine.Card().PressButton();
  machine.RunUntil(machine.Now() + sim::kSecond);
  EXPECT_TRUE(g_knap_passes.empty());
}

}  // namespace
