// The lane recorder in front of a sink already on the kernel: it hands
// every event on, and gives the kernel its sink back when it goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "web/lanes.h"
#include "platform/runtime.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace web {
namespace {

// Tallies three kinds of event and drops the rest, enough to show whether events still reach a
// sink attached before the recorder.
class CountingSink final : public sim::TraceSink {
 public:
  int states = 0, created = 0, calls = 0;
  void TaskCreated(const void*, const char*, int) override { ++created; }
  void TaskPriority(const void*, int, int) override {}
  void TaskStateChanged(const void*, sim::TaskState, const sim::Waker&, const char*, const void*,
                        const char*) override {
    ++states;
  }
  void KernelCall(const char*, const void*, const char*, long) override { ++calls; }
  void SemaphoreCreated(const void*, const char*, int, int) override {}
  void SemaphoreCount(const void*, int) override {}
  void SemaphoreFreed(const void*) override {}
  void MailboxCreated(const void*, const char*, unsigned) override {}
  void MailboxFill(const void*, unsigned) override {}
  void InterruptEnter(int) override {}
  void InterruptLeave(int) override {}
  void KeyLost(int) override {}
};

TEST(LaneRecorder, RecordsBesideAnotherSinkAndLeavesItAttached) {
  // The process id keeps test processes running at once apart: process 4242 gets lanes_test_4242.
  const std::filesystem::path disk =
      std::filesystem::temp_directory_path() / ("lanes_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(disk);
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(disk);
  {
    sim::Machine machine;
    CountingSink before;
    const int before_id = machine.Kernel().AddTraceSink(&before);
    {
      // The inner scope destroys the recorder while the machine and the first sink still live, so
      // the checks after it see what its destructor left attached.
      LaneRecorder lanes(machine);
      machine.Start(ProgramMain);
      machine.RunUntil(200 * sim::kMillisecond);
      EXPECT_EQ(before.created, 6);
      // With six tasks, more than six changes means at least one task changed state twice.
      EXPECT_GT(before.states, 6);
      EXPECT_GT(before.calls, 0);
      EXPECT_EQ(lanes.Json(0, machine.Now())["tasks"].size(), 6u);
    }
    EXPECT_TRUE(machine.Kernel().Traces(&before));
    EXPECT_EQ(machine.Kernel().GetTraceSink(), &before);
    // The sink is declared after the machine and so destroyed first; it must come off while both
    // exist.
    machine.Kernel().RemoveTraceSink(before_id);
    machine.PowerOff();
  }
  // Failed EXPECTs don't return, so this still runs; the process leaves the folder before deleting
  // it.
  std::filesystem::current_path(old_dir);
  std::filesystem::remove_all(disk);
}

}  // namespace
}  // namespace web
