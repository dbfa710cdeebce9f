// One scheduler of device events in virtual time. Events at the same instant
// fire in the order they were scheduled, so a run always repeats.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_set>
#include <vector>

#include "sim/time.h"

namespace sim {

class EventQueue {
 public:
  using Id = std::uint64_t;

  explicit EventQueue(Nanos start = 0) : now_(start) {}

  Nanos Now() const { return now_; }
  // Schedules fn at time t (not before now).
  Id At(Nanos t, std::function<void()> fn);
  Id After(Nanos delay, std::function<void()> fn) { return At(now_ + delay, std::move(fn)); }
  void Cancel(Id id);
  // Time of the earliest pending event, or kNever.
  Nanos NextTime();
  // Fires the earliest event if it is due (time <= now); false if none is.
  bool FireOneDue();
  // Moves the clock forward to t without firing anything; t >= now.
  void AdvanceTo(Nanos t);
  bool Empty();

 private:
  // The heap moves only these; callbacks stay in their slots.
  struct Event {
    Nanos time;
    Id id;
    std::uint32_t slot;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.time != b.time ? a.time > b.time : a.id > b.id;
    }
  };
  void DropCancelled();
  // Takes the top event's callback out, frees its slot and pops it.
  std::function<void()> PopTop();

  Nanos now_ = 0;
  Id next_id_ = 1;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::vector<std::function<void()>> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::unordered_set<Id> cancelled_;
};

}  // namespace sim
