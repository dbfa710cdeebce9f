// One scheduler of device events in virtual time. Events at the same instant
// fire in the order they were scheduled, so a run always repeats.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class EventQueue {
 public:
  using Id = std::uint64_t;
  // A timer that comes round often (the kernel's delays and ticks) gives a
  // plain function and its argument, which cost no std::function.
  using Callback = void (*)(void* arg);

  explicit EventQueue(Nanos start = 0) : now_(start) {}

  Nanos Now() const { return now_; }
  // Schedules fn at time t (not before now).
  Id At(Nanos t, std::function<void()> fn);
  Id At(Nanos t, Callback fn, void* arg);
  Id After(Nanos delay, std::function<void()> fn) { return At(now_ + delay, std::move(fn)); }
  // An event that has fired or was cancelled already is no matter.
  void Cancel(Id id);
  // Time of the earliest pending event, or kNever.
  Nanos NextTime() const { return size_ == 0 ? kNever : heap_[0].time; }
  // Fires the earliest event if it is due (time <= now); false if none is.
  bool FireOneDue() {
    if (size_ == 0 || heap_[0].time > now_) return false;
    FireTop();
    return true;
  }
  // Moves the clock forward to t without firing anything; t >= now.
  void AdvanceTo(Nanos t) {
    assert(t >= now_);
    now_ = t;
  }
  bool Empty() const { return NextTime() == kNever; }

 private:
  // A std::function is held in a slot of its own, so that the heap sifts
  // small entries: fn is null then, and arg the slot's number.
  struct Event {
    Nanos time;
    Id id;
    Callback fn;
    void* arg;
  };
  static bool Before(const Event& a, const Event& b) {
    return a.time != b.time ? a.time < b.time : a.id < b.id;
  }
  // e goes in at slot i or above it.
  void SiftUp(std::size_t i, const Event& e);
  void RemoveTop();
  Id Push(Nanos t, Callback fn, void* arg);
  [[gnu::cold, gnu::noinline]] void Grow();
  // Takes the top event out, then runs it: it may schedule further events.
  void FireTop();
  std::function<void()> TakeHeld(void* arg);
  [[gnu::noinline]] void FireHeld(void* arg);

  Nanos now_ = 0;
  Id next_id_ = 1;
  // A binary heap in the first size_ entries, earliest on top; the rest is
  // room to grow, so that a push costs no check of the vector's own.
  std::vector<Event> heap_;
  std::size_t size_ = 0;
  std::vector<std::function<void()>> held_;
  std::vector<std::uint32_t> free_held_;
};

}  // namespace sim
