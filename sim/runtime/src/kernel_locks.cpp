// Locks (resource semaphores): taken and released by their owner, and the
// priority each owner borrows from the most urgent task waiting for it.
#include "sim/kernel.h"

#include <algorithm>

#include "kernel_inline.h"

namespace sim {

// A task releases the lock it took last, as a rule.
void Kernel::Disown(Task* task, Semaphore* s) {
  auto& owned = task->owned;
  if (owned.back() == s)
    owned.pop_back();
  else
    owned.erase(std::find(owned.begin(), owned.end(), s));
}

// Out of the counting path, which then needs fewer registers saved.
void Kernel::Release(Semaphore* s) {
  if (interrupt_depth_ > 0 || current_ != s->owner) [[unlikely]]
    Fail(machine_, "SignalSemaphore: lock \"", s->name,
         "\" released by a non-owner");
  Task* self = current_;
  Disown(self, s);
  if (s->waiters.Empty()) {
    s->owner = nullptr;
    if (trace_) trace_->SemaphoreCount(s, 1);
    // No lock has a waiter: nothing is lent, so none is taken back.
    if (lock_waiters_ == 0) return PreemptIfNeeded();
  } else {
    --lock_waiters_;
    Task* next = s->waiters.PopFirst();
    s->owner = next;
    next->owned.push_back(s);
    Wake(next);
    RecomputePriority(next);
  }
  RecomputePriority(self);
  PreemptIfNeeded();
}

void Kernel::Acquire(Semaphore* s, Task* self) {
  if (!s->owner) {
    s->owner = self;
    self->owned.push_back(s);
    if (trace_) trace_->SemaphoreCount(s, 0);
    return;
  }
  if (s->owner == self) [[unlikely]]
    Fail(machine_, "WaitSemaphore: lock \"", s->name,
         "\" awaited again by its owner");
  Task* owner = s->owner;
  self->state = TaskState::kBlocked;
  self->since = machine_.Now();
  self->seq = next_seq_++;
  self->waiting = &s->waiters;
  self->waiting_what = "semaphore";
  self->waiting_name = s->name;
  s->waiters.Insert(self);
  ++lock_waiters_;
  if (trace_) TraceState(self, TaskState::kBlocked, "semaphore", s, s->name);
  RecomputePriority(owner);  // lend the owner our urgency
  Block();
  // The releasing task made us the owner.
}

void Kernel::SetEffectivePriority(Task* task, int priority) {
  if (task->priority == priority) return;
  if (trace_) trace_->TaskPriority(task, task->base_priority, priority);
  switch (task->state) {
    case TaskState::kReady: {
      auto& queue = ready_[task->priority];
      queue.erase(task);
      if (queue.empty())
        ready_bits_ &= ~(std::uint64_t{1} << (task->priority - 1));
      task->priority = priority;
      MakeReady(task);
      break;
    }
    case TaskState::kBlocked: {
      WaitQueue* queue = task->waiting;
      queue->Remove(task);
      task->priority = priority;
      queue->Insert(task);
      // The lock it waits for may now owe its owner more urgency.
      if (queue->resource && queue->resource->owner)
        RecomputePriority(queue->resource->owner);
      break;
    }
    default:
      task->priority = priority;
  }
}

void Kernel::RecomputePriority(Task* task) {
  int p = task->base_priority;
  for (Semaphore* s : task->owned) p = std::max(p, s->waiters.TopPriority());
  SetEffectivePriority(task, p);
}

}  // namespace sim
