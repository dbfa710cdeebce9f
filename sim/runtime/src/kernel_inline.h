// What the kernel's files share and inline: the switch, the ready queues,
// the blocking and waking on the calls' paths, the misuse failure, the
// self-check and the handles. For the kernel's own files.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kernel_objects.h"
#include "sim/kernel.h"
#include "sim/machine.h"
#include "stack_switch.h"

namespace sim {

// The message is built only on the way to the fatal error, out of line, so
// that the checks on every call's path stay a compare and a branch.
template <typename... Parts>
[[noreturn, gnu::cold, gnu::noinline]] void Fail(Machine& machine, const Parts&... parts) {
  std::string message;
  (message += ... += parts);
  machine.Fatal(message);
}

// The misuse checks that every call makes of its caller.
inline void Kernel::RequireInit(const char* call) const {
  if (!initialised_) [[unlikely]]
    Fail(machine_, call, " before KernelInit");
}

inline Kernel::Task* Kernel::RequireTaskContext(const char* call) const {
  RequireInit(call);
  if (interrupt_depth_ > 0) [[unlikely]]
    Fail(machine_, call, " in an interrupt routine");
  if (!current_) [[unlikely]]
    Fail(machine_, call, " outside any task");
  return current_;
}

// Debug builds check the scheduler's invariants as every kernel call
// returns; release builds pay nothing.
struct Kernel::SelfCheck {
#ifndef NDEBUG
  explicit SelfCheck(const Kernel& kernel) : kernel(kernel) {}
  ~SelfCheck() {
    if (!kernel.stopped_ && std::uncaught_exceptions() == 0)
      kernel.CheckInvariants();
  }
  const Kernel& kernel;
#else
  explicit SelfCheck(const Kernel&) {}
#endif
};

// A handle is its object's slot number, not its address: checking one costs
// an index and a compare, and a freed slot is never reused, so a stale or
// made-up handle is always caught and never followed.
namespace kernel_slots {
constexpr unsigned kSlotShift = 4;

template <typename Handle>
inline Handle HandleOfSlot(std::size_t slot) {
  return reinterpret_cast<Handle>((slot + 1) << kSlotShift);
}

template <typename Object, typename Handle>
inline Object* SlotOfHandle(const std::vector<std::unique_ptr<Object>>& slots,
                     Handle handle) {
  const auto bits = reinterpret_cast<std::uintptr_t>(handle);
  if ((bits & ((1u << kSlotShift) - 1)) != 0) return nullptr;
  // Null wraps round to a slot past the end.
  const std::uintptr_t slot = (bits >> kSlotShift) - 1;
  return slot < slots.size() ? slots[slot].get() : nullptr;
}
}  // namespace kernel_slots
using kernel_slots::HandleOfSlot;
using kernel_slots::SlotOfHandle;

// Who waits on a queue, in its order.
inline std::vector<std::string> NamesOf(const std::vector<Kernel::Task*>& tasks) {
  std::vector<std::string> names;
  for (const Kernel::Task* t : tasks) names.emplace_back(t->name);
  return names;
}

// `next` (null: the host) becomes current; the context to resume.
inline StackContext& Kernel::MakeCurrent(Task* next) {
  current_ = next;
  if (!next) return *host_;
  next->state = TaskState::kRunning;
  next->since = machine_.Now();
  next->started = true;
  if (trace_)
    TraceState(next, TaskState::kRunning, "", nullptr, "");
  return next->context;
}

// Inline, so that a call that blocks ends in the switch itself, as a tail
// call: the task resumed later goes on from the switch's jump straight into
// its own code, with no kernel frames to return through.
[[gnu::always_inline]] inline void Kernel::SwitchTo(Task* next) {
  Task* self = current_;
  if (next == self) return;
  StackContext& from = self ? self->context : *host_;
  from.SwitchTo(MakeCurrent(next));
  // Whoever resumed this context has made it current again.
}

[[gnu::always_inline]] inline void Kernel::MakeReady(Task* task, bool front) {
  if (trace_) TraceReady(task);
  if (!front) NoteReadied(task);
  if (task->state != TaskState::kReady) task->since = machine_.Now();
  task->state = TaskState::kReady;
  auto& queue = ready_[task->priority];
  if (front)
    queue.push_front(task);
  else
    queue.push_back(task);
  ready_bits_ |= std::uint64_t{1} << (task->priority - 1);
}

[[gnu::always_inline]] inline Kernel::Task* Kernel::PopMostUrgent() {
  if (!ready_bits_) return nullptr;
  const int bit = 63 ^ __builtin_clzll(ready_bits_);  // a bsr
  auto& queue = ready_[bit + 1];
  Task* t = queue.front();
  queue.pop_front();
  if (queue.empty()) ready_bits_ &= ~(std::uint64_t{1} << bit);
  return t;
}

[[gnu::always_inline]] inline void Kernel::Block() {
  SwitchTo(PopMostUrgent());
}

[[gnu::always_inline]] inline void Kernel::BlockOn(WaitQueue& queue, const char* what, const char* name,
                     const void* object) {
  Task* self = current_;
  self->state = TaskState::kBlocked;
  self->since = machine_.Now();
  self->seq = next_seq_++;
  self->waiting = &queue;
  self->waiting_what = what;
  self->waiting_name = name;
  queue.Insert(self);
  if (trace_)
    TraceState(self, TaskState::kBlocked, what, object, name);
  Block();
}

[[gnu::always_inline]] inline void Kernel::Wake(Task* task) {
  task->waiting = nullptr;
  MakeReady(task);
}

inline void Kernel::PreemptIfNeeded() {
  if (interrupt_depth_ > 0) [[unlikely]] {
    preempt_pending_ = true;
    return;
  }
  // The host runs whatever is ready next. A task is more urgent than the
  // current one only if a ready bit above the current priority's is set.
  if (current_ && (ready_bits_ >> (current_->priority - 1)) > 1) Preempt();
}

// Before a tick readies a delayed task.
inline void Kernel::NoteTick() {
  if (tick_mark_ == event_count_) return;  // the same tick's
  if (event_count_ >= slow_at_) RingAlarm();
  tick_mark_ = ++event_count_;
}

}  // namespace sim
