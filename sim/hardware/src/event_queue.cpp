#include "sim/event_queue.h"

#include <cassert>

namespace sim {

EventQueue::Id EventQueue::At(Nanos t, std::function<void()> fn) {
  if (t < now_) t = now_;
  const Id id = next_id_++;
  queue_.push(Event{t, id, std::move(fn)});
  return id;
}

void EventQueue::Cancel(Id id) { cancelled_.insert(id); }

void EventQueue::DropCancelled() {
  while (!queue_.empty() && !cancelled_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    queue_.pop();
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
  // Move the callback out before popping: it may schedule further events.
  std::function<void()> fn = std::move(const_cast<Event&>(queue_.top()).fn);
  queue_.pop();
  fn();
  return true;
}

void EventQueue::AdvanceTo(Nanos t) {
  assert(t >= now_);
  now_ = t;
}

}  // namespace sim
