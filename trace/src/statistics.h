// The --stats table: per task the host CPU time its code used (the program's
// code takes no virtual time, so this is its profile), the virtual time spent
// ready and blocked, how often it ran and its longest wait from ready to running; per
// kernel object the most it held and the most tasks that waited on it; and
// how often the kernel was in the situations that tests want to reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace trace {

// Kernel states worth reaching, each counted as it comes about.
enum class Situation {
  kMailboxFull,    // a sender waits at a full mailbox
  kLockContended,  // a task waits for a resource semaphore that another holds
  kPriorityLent,   // a task runs at a priority lent by a waiter
  kPressesQueued,  // the button's interrupt leaves a semaphore at 2 or more
  kKeyLost,        // a key found the keyboard driver's ring full
};
constexpr int kSituations = 5;
// As the table names them; the coverage script reads these lines.
const char* SituationName(Situation situation);

class Statistics {
 public:
  void Saw(Situation situation) { ++situations_[static_cast<int>(situation)]; }
  void Slice(const TaskSlice& slice);
  // Host CPU time a task used in one slice of running.
  void Cpu(int task_index, std::int64_t nanos);
  void Level(const ObjectTrack& object);
  // The recorded time, in pieces if recording stopped and started again.
  void Recorded(sim::Nanos span) { recorded_ += span; }

  std::string Text(const std::vector<const TaskTrack*>& tasks,
                   const std::vector<const ObjectTrack*>& objects) const;

 private:
  struct PerTask {
    sim::Nanos ready = 0, blocked = 0;
    std::int64_t cpu = 0;
    std::uint64_t runs = 0;
    sim::Nanos longest_ready = 0;
    std::uint64_t longest_ready_steps = 0;
  };
  struct PerObject {
    int most_held = 0;
    int most_waiting = 0;
    bool seen = false;
  };

  std::vector<PerTask> tasks_;
  std::vector<PerObject> objects_;
  std::uint64_t situations_[kSituations] = {};
  sim::Nanos recorded_ = 0;
};

}  // namespace trace
