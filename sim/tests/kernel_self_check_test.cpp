// The kernel's self-check catches a scheduler state broken as a kernel bug
// would break it. Debug builds run the check as every kernel call returns;
// other builds only when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace sim {

struct KernelTamper {
  static Kernel::TaskFifo& Ready(Kernel& k, int priority) { return k.ready_[priority]; }
  static std::uint64_t& ReadyBits(Kernel& k) { return k.ready_bits_; }
  static Kernel::Task*& Current(Kernel& k) { return k.current_; }
  // In the order of their creation: the main task first.
  static Kernel::Task* TaskNo(Kernel& k, std::size_t i) { return k.tasks_[i].get(); }
};

}  // namespace sim

namespace {

using sim::KernelTamper;

std::function<void(sim::Kernel&)> g_tamper;
SemaphoreHandle g_never;

void Waiter(void*) { WaitSemaphore(g_never); }

// Runs g_tamper inside a task, with the main task (priority 3) preempted
// and ready, and "Proc_B" (priority 4) blocked on a semaphore; then makes
// one more kernel call.
void Tamper(void*) {
  sim::Kernel& kernel = sim::Machine::Current().GetKernel();
  g_tamper(kernel);
#ifdef NDEBUG
  kernel.CheckInvariants();
#else
  NewSemaphore(0, 0, 0, "after");  // checked as the call returns
#endif
  WaitSemaphore(g_never);
}

void RunTampered(std::function<void(sim::Kernel&)> tamper) {
  g_tamper = std::move(tamper);
  sim::Machine machine;
  machine.Start([] {
    KernelInit(3);
    g_never = NewSemaphore(0, 0, 0, "never");
    SpawnTask(Waiter, 4, 0, 0, nullptr, "Proc_B");
    SpawnTask(Tamper, 4, 0, 0, nullptr, "Proc_A");
    WaitSemaphore(g_never);
    return 0;
  });
  machine.RunUntil(sim::kSecond);
}

constexpr std::uint64_t Bit(int priority) { return std::uint64_t{1} << (priority - 1); }

TEST(KernelSelfCheck, AnUntouchedStatePasses) {
  RunTampered([](sim::Kernel&) {});
}

struct Breakage {
  const char* what;
  std::function<void(sim::Kernel&)> tamper;
  const char* message;
};

TEST(KernelSelfCheckDeathTest, EachBrokenInvariantIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Breakage cases[] = {
      {"ready bit lost",
       [](sim::Kernel& k) { KernelTamper::ReadyBits(k) &= ~Bit(3); },
       "ready bits disagree at priority 3"},
      {"ready task on no queue",
       [](sim::Kernel& k) {
         KernelTamper::Ready(k, 3).clear();
         KernelTamper::ReadyBits(k) &= ~Bit(3);
       },
       "\"main\" is on no queue"},
      {"task queued twice",
       [](sim::Kernel& k) {
         KernelTamper::Ready(k, 4).push_back(KernelTamper::TaskNo(k, 0));
         KernelTamper::ReadyBits(k) |= Bit(4);
       },
       "\"main\" is in two queues"},
      {"blocked task made ready behind the kernel's back",
       [](sim::Kernel& k) {
         KernelTamper::Ready(k, 4).push_back(KernelTamper::TaskNo(k, 1));
         KernelTamper::ReadyBits(k) |= Bit(4);
       },
       "\"Proc_B\" misplaced in the ready queue of 4"},
      {"running task not current",
       [](sim::Kernel& k) { KernelTamper::Current(k) = KernelTamper::TaskNo(k, 0); },
       "\"Proc_A\" runs but is not current"},
  };
  for (const Breakage& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_DEATH(RunTampered(b.tamper), std::string("kernel self-check failed: ") + b.message);
  }
}

}  // namespace
