#include "sim/event_queue.h"

#include <cassert>

namespace sim {

EventQueue::Id EventQueue::At(Nanos t, std::function<void()> fn) {
  if (t < now_) t = now_;
  const Id id = next_id_++;
  std::uint32_t slot;
  if (free_slots_.empty()) {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(std::move(fn));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = std::move(fn);
  }
  queue_.push(Event{t, id, slot});
  return id;
}

std::function<void()> EventQueue::PopTop() {
  const std::uint32_t slot = queue_.top().slot;
  std::function<void()> fn = std::move(slots_[slot]);
  slots_[slot] = nullptr;
  free_slots_.push_back(slot);
  queue_.pop();
  return fn;
}

void EventQueue::Cancel(Id id) { cancelled_.insert(id); }

void EventQueue::DropCancelled() {
  while (!queue_.empty() && !cancelled_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    PopTop();
  }
}

Nanos EventQueue::NextTime() {
  DropCancelled();
  return queue_.empty() ? kNever : queue_.top().time;
}

bool EventQueue::Empty() { return NextTime() == kNever; }

bool EventQueue::FireOneDue() {
  DropCancelled();
  if (queue_.empty() || queue_.top().time > now_) return false;
  // Out before it runs: it may schedule further events.
  std::function<void()> fn = PopTop();
  fn();
  return true;
}

void EventQueue::AdvanceTo(Nanos t) {
  assert(t >= now_);
  now_ = t;
}

}  // namespace sim
