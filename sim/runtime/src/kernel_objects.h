// The kernel's objects, for the kernel and for the self-check's test, which
// breaks them on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kernel.h"
#include "stack_switch.h"
#include "sim/task_state.h"
#include "sim/time.h"

namespace sim {

// A queue of blocked tasks, most urgent first, then by arrival.
struct Kernel::WaitQueue {
  std::vector<Task*> tasks;
  Semaphore* resource = nullptr;  // the lock whose waiters these are, if any

  // Behind the last waiter as a rule: it is as urgent or more.
  [[gnu::always_inline]] void Insert(Task* task) {
    if (tasks.empty() || !Ahead(task, tasks.back()))
      tasks.push_back(task);
    else
      InsertAhead(task);
  }
  void InsertAhead(Task* task);
  // Whether a goes before b: more urgent, or as urgent and queued first.
  static bool Ahead(const Task* a, const Task* b);
  void Remove(Task* task) {
    tasks.erase(std::find(tasks.begin(), tasks.end(), task));
  }
  Task* PopFirst() {
    Task* t = tasks.front();
    if (tasks.size() == 1)
      tasks.pop_back();
    else
      tasks.erase(tasks.begin());
    return t;
  }
  bool Empty() const { return tasks.empty(); }
  int TopPriority() const;
};

struct Kernel::Task {
  Kernel* kernel = nullptr;
  const char* name;  // by reference, as the caller gave it
  int base_priority;
  int priority;  // base, or more while it lends a waiter's urgency
  TaskState state = TaskState::kReady;
  bool is_main = false;
  bool started = false;  // it has run: its context is one of its own
  TaskFunction entry = nullptr;
  void* parameter = nullptr;
  std::function<int()> main_routine;
  StackContext context;
  std::uint64_t seq = 0;  // arrival order in the queue it is in
  WaitQueue* waiting = nullptr;
  const char* waiting_what = "";
  const char* waiting_name = "";
  std::vector<Semaphore*> owned;
  // For the debugger's and the views' task table: when the task entered its
  // state, and a delay's wake instant (which the ticking kernel goes by).
  Nanos since = 0;
  Nanos wake = 0;
  Task* ready_next = nullptr;  // behind it in its ready queue
  // The self-check's round that found it in a queue: a mark on the task, as
  // the check runs at every kernel call and a table of its own would be
  // built each time.
  mutable std::uint64_t checked_round = 0;
};

inline bool Kernel::WaitQueue::Ahead(const Task* a, const Task* b) {
  return a->priority > b->priority ||
         (a->priority == b->priority && a->seq < b->seq);
}

struct Kernel::Semaphore {
  int kind;
  int count;
  const char* name;
  Task* owner = nullptr;
  WaitQueue waiters;
};

struct Kernel::Mailbox {
  unsigned slot_size;
  unsigned slot_count;
  const char* name;
  std::vector<unsigned char> ring;
  unsigned head = 0;
  unsigned fill = 0;
  WaitQueue putters;
  WaitQueue getters;
};

inline void Kernel::TaskFifo::pop_front() {
  head_ = head_->ready_next;
  if (!head_) tail_ = nullptr;
}

inline void Kernel::TaskFifo::push_back(Task* task) {
  task->ready_next = nullptr;
  if (tail_)
    tail_->ready_next = task;
  else
    head_ = task;
  tail_ = task;
}

inline void Kernel::TaskFifo::push_front(Task* task) {
  task->ready_next = head_;
  head_ = task;
  if (!tail_) tail_ = task;
}

inline void Kernel::TaskFifo::erase(Task* task) {
  Task* before = nullptr;
  for (Task* t = head_; t != task; t = t->ready_next) before = t;
  (before ? before->ready_next : head_) = task->ready_next;
  if (tail_ == task) tail_ = before;
}

}  // namespace sim
