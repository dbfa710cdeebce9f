// The page's lanes: what each task did over the last stretch of the run
// (running, ready, blocked and on what, delayed), and the interrupt routines,
// taken from the kernel's trace seam as the Chrome trace takes them.
//
// The recorder sits in front of whatever sink was installed before it and
// hands every event on, so that a trace being written loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/task_state.h"
#include "sim/time.h"
#include "sim/trace_sink.h"

namespace sim {
class Kernel;
class Machine;
}  // namespace sim

namespace web {

class LaneRecorder final : public sim::TraceSink {
 public:
  // Changes older than this before the newest go.
  static constexpr sim::Nanos kKeep = 60 * sim::kSecond;
  // And at most this many of them, whatever their age.
  static constexpr std::size_t kMaxChanges = 200'000;
  // Changes between looks at the oldest one's age (a power of two).
  static constexpr std::size_t kTrimEvery = 256;

  explicit LaneRecorder(sim::Machine& machine);
  ~LaneRecorder() override;
  LaneRecorder(const LaneRecorder&) = delete;
  LaneRecorder& operator=(const LaneRecorder&) = delete;

  // The board is going: the recorder leaves its kernel, and the lanes end
  // here.
  void Detach();

  // The simulation's thread, between runs of the machine: a board built
  // again in the machine's place (a take-over) gets the recorder back on its
  // new kernel, and what the old one recorded after the new one's instant
  // goes.
  void Follow();

  // What happened in [from, to]: each task's state at from and its changes
  // up to to, each interrupt routine's runs, and from when the record holds.
  nlohmann::json Json(sim::Nanos from, sim::Nanos to) const;

  void TaskCreated(const void* task, const char* name, int priority) override;
  void TaskPriority(const void*, int, int) override {}
  void TaskStateChanged(const void* task, sim::TaskState state, const sim::Waker& by, const char* what,
                        const void* object, const char* object_name) override;
  // The rest says nothing of the lanes.
  void KernelCall(const char*, const void*, const char*, long) override {}
  void SemaphoreCreated(const void*, const char*, int, int) override {}
  void SemaphoreCount(const void*, int) override {}
  void SemaphoreFreed(const void*) override {}
  void MailboxCreated(const void*, const char*, unsigned) override {}
  void MailboxFill(const void*, unsigned) override {}
  void InterruptEnter(int line) override;
  void InterruptLeave(int line) override;
  void KeyLost(int) override {}

 private:
  struct Change {
    sim::Nanos time;
    int task;  // the lane: the task's number from 0, in creation order
    sim::TaskState state;
    std::uint32_t waits;  // in waits_: "semaphore NAME", "mailbox NAME", or empty
  };
  // What a blocked task waits on, kept once for each object.
  struct Waited {
    const void* object;
    std::string name;
  };
  struct Run {
    sim::Nanos enter, leave;  // leave: -1 while it runs
    int line;
  };

  void Attach();
  void Trim();
  std::uint32_t WaitsFor(const char* what, const void* object, const char* object_name);

  sim::Machine& machine_;
  sim::Kernel* kernel_ = nullptr;
  int sink_id_ = 0;
  std::unordered_map<const void*, int> lanes_;  // the kernel's task ids
  std::vector<std::string> names_;
  std::vector<Waited> waits_{{nullptr, ""}};
  std::unordered_map<const void*, std::uint32_t> waits_of_;  // the newest for each object
  std::deque<Change> changes_;
  std::deque<Run> runs_;
  // Nothing before this is kept (power-on, or where the oldest went).
  sim::Nanos kept_from_ = 0;
};

}  // namespace web
