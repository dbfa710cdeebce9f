// The scheduler's self-check, which debug builds run as every call returns.
#include "sim/kernel.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "kernel_inline.h"
#include "sim/host_hooks.h"

namespace sim {

// Walks the ready queues, then the wait queues, then the tasks, and reports a broken rule through
// CannotGoOn. The queue walks mark each task they meet with this round's number, and the task walk
// reads those marks to compare a task's state with its place, so it has to come last. It also
// works out afresh what the scheduler keeps up step by step: lent priorities and the number of
// tasks waiting on locks.
void Kernel::CheckInvariants() const {
  auto fail = [](const std::string& what) { CannotGoOn("kernel self-check failed: " + what); };
  auto name = [](const Task* t) { return std::string("\"") + t->name + "\""; };

  // Where each task is queued; a task is in at most one queue.
  const std::uint64_t round = ++check_round_;
  // A new round number makes the earlier marks stale, so none has to be cleared.
  auto enter = [&](const Task* t) {
    if (t->checked_round == round) fail(name(t) + " is in two queues");
    t->checked_round = round;
  };
  for (int p = kMinPriority; p <= kMaxPriority; ++p) {
    const bool bit = (ready_bits_ >> (p - 1)) & 1;
    // Fails both ways round: a set bit over an empty queue would have PopMostUrgent take a task
    // that is not there, and a clear bit would hide the queue's tasks from it.
    if (bit == ready_[p].empty()) fail("ready bits disagree at priority " + std::to_string(p));
    std::size_t seen = 0;
    for (const Task* t = ready_[p].front(); t; t = t->ready_next) {
      // The links run through the tasks themselves, so with 5 tasks a sixth step is already wrong.
      if (++seen > tasks_.size()) fail("the ready queue of " + std::to_string(p) + " loops");
      enter(t);
      if (t->state != TaskState::kReady || t->priority != p)
        fail(name(t) + " misplaced in the ready queue of " + std::to_string(p));
    }
  }
  auto check_wait_queue = [&](const WaitQueue& q) {
    for (std::size_t i = 0; i < q.tasks.size(); ++i) {
      const Task* t = q.tasks[i];
      if (t->state != TaskState::kBlocked || t->waiting != &q)
        fail(name(t) + " queued on an object it does not wait for");
      if (i > 0) {
        const Task* prev = q.tasks[i - 1];
        // The order Ahead defines: at equal priority, seq 9 before seq 7 fails.
        if (prev->priority < t->priority ||
            (prev->priority == t->priority && prev->seq > t->seq))
          fail("wait queue out of order at " + name(t));
      }
      enter(t);
    }
  };
  for (const auto& sem : semaphores_) {
    if (!sem) continue;  // freed
    check_wait_queue(sem->waiters);
    if (sem->owner &&
        std::find(sem->owner->owned.begin(), sem->owner->owned.end(), sem.get()) ==
            sem->owner->owned.end())
      fail(std::string("owner of \"") + sem->name + "\" does not hold it");
  }
  for (const auto& mb : mailboxes_) {
    check_wait_queue(mb->putters);
    check_wait_queue(mb->getters);
  }

  int running = 0;
  int lock_waiters = 0;
  for (const auto& task : tasks_) {
    const Task* t = task.get();
    if (t->state == TaskState::kBlocked && t->waiting && t->waiting->resource) {
      ++lock_waiters;
      // Release passes a contended lock straight to its first waiter, so a lock with waiters keeps
      // an owner.
      if (!t->waiting->resource->owner)
        fail(name(t) + " waits on a lock nobody holds");
    }
    const bool in_queue = t->checked_round == round;
    switch (t->state) {
      case TaskState::kRunning:
        ++running;
        if (t != current_) fail(name(t) + " runs but is not current");
        [[fallthrough]];
      // Delayed tasks wait in delayed_ or on an event, neither of which is walked above.
      case TaskState::kDelayed:
      case TaskState::kEnded:
        if (in_queue) fail(name(t) + " is queued but not waiting");
        break;
      case TaskState::kReady:
      case TaskState::kBlocked:
        if (!in_queue) fail(name(t) + " is on no queue");
        break;
    }
    // With base 3 and two owned locks whose top waiters have 5 and 4, the priority must be 5; a
    // lock without waiters adds 0.
    int lent = t->base_priority;
    for (const Semaphore* s : t->owned) {
      if (s->owner != t) fail(name(t) + " holds a lock it does not own");
      lent = std::max(lent, s->waiters.TopPriority());
    }
    if (t->state != TaskState::kEnded && t->priority != lent)
      fail(name(t) + " runs at the wrong priority");
  }
  if (running > 1) fail("more than one task runs");
  // Release skips taking back lent priority when this count is 0, so a count too low could leave a
  // task too urgent.
  if (lock_waiters != lock_waiters_) fail("the count of tasks waiting on locks is wrong");
  if (current_ && current_->state != TaskState::kRunning)
    fail(name(current_) + " is current but not running");
}

}  // namespace sim
