#include "sim/event_queue.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace sim {

// The heap is short (a delay or two, a button's bounce), so its sifts are
// written out rather than std::push_heap's and std::pop_heap's, which take
// longer over a few entries.
void EventQueue::SiftUp(std::size_t i, const Event& e) {
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!Before(e, heap_[parent])) break;
    heap_[i] = heap_[parent];
    i = parent;
  }
  heap_[i] = e;
}

void EventQueue::RemoveTop() {
  const std::size_t n = --size_;
  if (n == 0) return;
  const Event last = heap_[n];
  std::size_t i = 0;
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
    if (!Before(heap_[child], last)) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = last;
}

void EventQueue::Grow() { heap_.resize(size_ == 0 ? 8 : 2 * size_); }

EventQueue::Id EventQueue::Push(Nanos t, Callback fn, void* arg) {
  const Event e{t < now_ ? now_ : t, next_id_++, fn, arg};
  if (size_ == heap_.size()) [[unlikely]]
    Grow();
  SiftUp(size_++, e);
  return e.id;
}

EventQueue::Id EventQueue::At(Nanos t, Callback fn, void* arg) {
  assert(fn);
  return Push(t, fn, arg);
}

EventQueue::Id EventQueue::At(Nanos t, std::function<void()> fn) {
  std::uint32_t slot;
  if (free_held_.empty()) {
    slot = static_cast<std::uint32_t>(held_.size());
    held_.push_back(std::move(fn));
  } else {
    slot = free_held_.back();
    free_held_.pop_back();
    held_[slot] = std::move(fn);
  }
  return Push(t, nullptr, reinterpret_cast<void*>(std::uintptr_t{slot}));
}

std::function<void()> EventQueue::TakeHeld(void* arg) {
  const auto slot = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg));
  std::function<void()> fn = std::move(held_[slot]);
  held_[slot] = nullptr;
  free_held_.push_back(slot);
  return fn;
}

void EventQueue::FireHeld(void* arg) { TakeHeld(arg)(); }

void EventQueue::FireTop() {
  const Callback fn = heap_[0].fn;
  void* const arg = heap_[0].arg;
  RemoveTop();
  if (fn) {
    fn(arg);
  } else {
    FireHeld(arg);
  }
}

void EventQueue::Cancel(Id id) {
  // Cancels are rare and the queue short: a search beats keeping an index.
  const auto end = heap_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto it = std::find_if(heap_.begin(), end, [id](const Event& e) { return e.id == id; });
  if (it == end) return;
  if (!it->fn) TakeHeld(it->arg);
  // Earliest of all, it rises to the top, and goes from there.
  Event first = *it;
  first.time = std::numeric_limits<Nanos>::min();
  SiftUp(static_cast<std::size_t>(it - heap_.begin()), first);
  RemoveTop();
}

}  // namespace sim
