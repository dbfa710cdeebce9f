// The kernel's self-check catches a scheduler state broken as a kernel bug
// would break it. Debug builds run the check as every kernel call returns;
// other builds only when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "kernel_objects.h"
#include "platform/kernel.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace sim {

struct KernelTamper {
  static Kernel::TaskFifo& Ready(Kernel& k, int priority) { return k.ready_[priority]; }
  static std::uint64_t& ReadyBits(Kernel& k) { return k.ready_bits_; }
  static Kernel::Task*& Current(Kernel& k) { return k.current_; }
  static int& LockWaiters(Kernel& k) { return k.lock_waiters_; }
  // In the order of their creation: the main task first.
  static Kernel::Task* TaskNo(Kernel& k, std::size_t i) { return k.tasks_[i].get(); }
  static Kernel::Semaphore* Named(Kernel& k, const std::string& name) {
    for (const auto& s : k.semaphores_)
      if (s && name == s->name) return s.get();
    return nullptr;
  }
};

}  // namespace sim

namespace {

using sim::KernelTamper;

std::function<void(sim::Kernel&)> g_tamper;
SemaphoreHandle g_never;
bool g_checked;

void Waiter(void*) { WaitSemaphore(g_never); }

// Runs g_tamper inside "Proc_A" (priority 4), which holds the lock "held",
// with the main task (priority 3) preempted and ready, and "Proc_B" and
// "Proc_C" (priority 4) blocked on the semaphore "never" in that order;
// then makes one more kernel call.
void Tamper(void*) {
  WaitSemaphore(NewSemaphore(kResourceSemaphore, 1, 0, "held"));
  sim::Kernel& kernel = sim::Machine::Current().Kernel();
  g_tamper(kernel);
#ifdef NDEBUG
  kernel.CheckInvariants();
#else
  NewSemaphore(0, 0, 0, "after");  // checked as the call returns
#endif
  g_checked = true;
  WaitSemaphore(g_never);
}

// Whether the machine is still going.
bool RunTampered(std::function<void(sim::Kernel&)> tamper) {
  g_tamper = std::move(tamper);
  g_checked = false;
  sim::Machine machine;
  machine.Start([] {
    KernelInit(3);
    g_never = NewSemaphore(0, 0, 0, "never");
    SpawnTask(Waiter, 4, 0, 0, nullptr, "Proc_B");
    SpawnTask(Waiter, 4, 0, 0, nullptr, "Proc_C");
    SpawnTask(Tamper, 4, 0, 0, nullptr, "Proc_A");
    WaitSemaphore(g_never);
    return 0;
  });
  machine.RunUntil(sim::kSecond);
  return !machine.Ended();
}

constexpr std::uint64_t Bit(int priority) { return std::uint64_t{1} << (priority - 1); }

// Tasks by creation.
enum { kMain, kProcB, kProcC, kProcA };

TEST(KernelSelfCheck, AnUntouchedStatePasses) {
  EXPECT_TRUE(RunTampered([](sim::Kernel&) {}));
  EXPECT_TRUE(g_checked);
}

struct Breakage {
  const char* what;
  std::function<void(sim::Kernel&)> tamper;
  const char* message;
};

// Every message a broken state can bring out from inside a task. "is queued
// but not waiting" and "more than one task runs" cannot come first: a check
// before each catches any state that would bring them out; nor can "the
// ready queue of P loops" while a task runs, since a loop of fewer tasks
// than there are meets one of them twice first.
TEST(KernelSelfCheckDeathTest, EachBrokenInvariantIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using T = KernelTamper;
  const Breakage cases[] = {
      {"ready bit lost", [](sim::Kernel& k) { T::ReadyBits(k) &= ~Bit(3); },
       "ready bits disagree at priority 3"},
      {"ready task on no queue",
       [](sim::Kernel& k) {
         T::Ready(k, 3).clear();
         T::ReadyBits(k) &= ~Bit(3);
       },
       "\"main\" is on no queue"},
      {"task queued twice",
       [](sim::Kernel& k) {
         T::Ready(k, 4).push_back(T::TaskNo(k, kMain));
         T::ReadyBits(k) |= Bit(4);
       },
       "\"main\" is in two queues"},
      {"blocked task made ready behind the kernel's back",
       [](sim::Kernel& k) {
         T::Ready(k, 4).push_back(T::TaskNo(k, kProcB));
         T::ReadyBits(k) |= Bit(4);
       },
       "\"Proc_B\" misplaced in the ready queue of 4"},
      {"waiter that forgot what it waits for",
       [](sim::Kernel& k) { T::TaskNo(k, kProcB)->waiting = nullptr; },
       "\"Proc_B\" queued on an object it does not wait for"},
      {"waiters out of arrival order",
       [](sim::Kernel& k) {
         auto& waiters = T::Named(k, "never")->waiters.tasks;
         std::swap(waiters[0], waiters[1]);
       },
       "wait queue out of order at \"Proc_B\""},
      {"owner that forgot its lock",
       [](sim::Kernel& k) { T::TaskNo(k, kProcA)->owned.clear(); },
       "owner of \"held\" does not hold it"},
      {"lock held by two",
       [](sim::Kernel& k) {
         sim::Kernel::Semaphore* held = T::Named(k, "held");
         held->owner = T::TaskNo(k, kMain);
         T::TaskNo(k, kMain)->owned.push_back(held);
       },
       "\"Proc_A\" holds a lock it does not own"},
      {"lock waiter counted that is not there",
       [](sim::Kernel& k) { ++T::LockWaiters(k); },
       "the count of tasks waiting on locks is wrong"},
      {"priority raised with nobody to lend it",
       [](sim::Kernel& k) { T::TaskNo(k, kProcA)->priority = 6; },
       "\"Proc_A\" runs at the wrong priority"},
      {"running task not current",
       [](sim::Kernel& k) { T::Current(k) = T::TaskNo(k, kMain); },
       "\"Proc_A\" runs but is not current"},
      {"current task not running",
       [](sim::Kernel& k) { T::TaskNo(k, kProcA)->state = sim::TaskState::kDelayed; },
       "\"Proc_A\" is current but not running"},
  };
  for (const Breakage& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_DEATH(RunTampered(b.tamper), std::string("kernel self-check failed: ") + b.message);
  }
}

}  // namespace
