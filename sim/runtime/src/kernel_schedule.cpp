// Scheduling and time: the ready and wait queues, the switch to the most
// urgent task, preemption, interrupt entry and exit, the tick and the
// delays (with the lone delay that ends inside its own call).
#include "sim/kernel.h"

#include <algorithm>
#include <cstdint>

#include "kernel_inline.h"

namespace sim {

// From the back: a newcomer seldom goes far.
void Kernel::WaitQueue::InsertAhead(Task* task) {
  auto it = tasks.end() - 1;
  while (it != tasks.begin() && Ahead(task, *(it - 1))) --it;
  tasks.insert(it, task);
}

int Kernel::WaitQueue::TopPriority() const {
  int top = 0;
  for (Task* t : tasks) top = std::max(top, t->priority);
  return top;
}

bool Kernel::RunMostUrgent() {
  if (stopped_ || machine_.Ended()) return false;
  SwitchTo(PopMostUrgent());
  return true;
}

void Kernel::AbandonToHost() {
  Task* self = current_;
  if (self) self->state = TaskState::kBlocked;
  SwitchTo(nullptr);
  __builtin_unreachable();
}

// Out of line, as TraceReady: the untraced paths keep no frame for it.
void Kernel::TraceState(const Task* task, TaskState state, const char* what,
                        const void* object, const char* name) const {
  trace_->TaskStateChanged(task, state, {}, what, object, name);
}

// Before the task's state becomes ready, while it still tells from what.
void Kernel::TraceReady(const Task* task) const {
  Waker by;
  if (task->state == TaskState::kRunning) {
    by.kind = Waker::kPreempted;
  } else if (task->state == TaskState::kDelayed) {
    by.kind = Waker::kTick;
  } else if (interrupt_depth_ > 0) {
    by.kind = Waker::kInterrupt;
    by.line = interrupt_line_;
  } else if (current_) {
    by.kind = Waker::kTask;
    by.task = current_;
  }
  trace_->TaskStateChanged(task, TaskState::kReady, by, "", nullptr, "");
}

void Kernel::Preempt() {
  // It was running, so of its priority it has been ready longest.
  MakeReady(current_, /*front=*/true);
  SwitchTo(PopMostUrgent());
}

void Kernel::EnterInterrupt(int line) {
  ++interrupt_depth_;
  saved_lines_.push_back(interrupt_line_);
  interrupt_line_ = line;
  if (trace_) trace_->InterruptEnter(line);
}

void Kernel::LeaveInterrupt() {
  if (trace_) trace_->InterruptLeave(interrupt_line_);
  --interrupt_depth_;
  interrupt_line_ = saved_lines_.back();
  saved_lines_.pop_back();
  machine_.SetInterruptsEnabled(true);  // the return restores the flag
  if (interrupt_depth_ == 0 && preempt_pending_) {
    preempt_pending_ = false;
    if (preemption_) PreemptIfNeeded();
  }
}

void Kernel::SetTickInterval(unsigned long microseconds) {
  SelfCheck check(*this);
  if (stopped_) return;
  RequireTaskContext("SetTickInterval");
  if (microseconds == 0) machine_.Fatal("SetTickInterval: interval 0");
  NoteCall("SetTickInterval", nullptr, "", static_cast<long>(microseconds));
  tick_origin_ = tick_at_ = machine_.Now();
  tick_number_ = 0;
  tick_interval_ = static_cast<Nanos>(microseconds) * kMicrosecond;
  if (ticking_) {
    machine_.Events().Cancel(tick_event_);
    ScheduleTick();
  }
  DelayTicks(1);
}

void Kernel::ScheduleTick() {
  const Nanos next =
      tick_origin_ + static_cast<Nanos>(CurrentTick() + 1) * tick_interval_;
  tick_event_ = machine_.Events().At(next, Tick, this);
}

void Kernel::Tick(void* kernel) {
  Kernel& k = *static_cast<Kernel*>(kernel);
  if (k.stopped_) return;
  const Nanos now = k.machine_.Now();
  for (Task* t : k.delayed_) {
    if (t->wake > now) continue;
    k.NoteTick();
    k.MakeReady(t);
  }
  std::erase_if(k.delayed_, [now](const Task* t) { return t->wake <= now; });
  k.ScheduleTick();
}

// Tasks outlive the queue's events: only the machine's end destroys them.
void Kernel::DelayEnded(void* task) {
  Task* t = static_cast<Task*>(task);
  Kernel& k = *t->kernel;
  if (k.stopped_ || t->state != TaskState::kDelayed) return;
  k.NoteTick();
  k.MakeReady(t);
}

std::uint64_t Kernel::TickCount() const {
  const auto since = static_cast<std::uint64_t>(machine_.Now() - tick_at_);
  if (since < static_cast<std::uint64_t>(tick_interval_)) return tick_number_;
  return static_cast<std::uint64_t>((machine_.Now() - tick_origin_) /
                                    tick_interval_);
}

inline std::uint64_t Kernel::CurrentTick() {
  const auto interval = static_cast<std::uint64_t>(tick_interval_);
  const auto since = static_cast<std::uint64_t>(machine_.Now() - tick_at_);
  if (since < interval) [[likely]]
    return tick_number_;
  return NextTick(since - interval < interval);
}

std::uint64_t Kernel::NextTick(bool next) {
  // The ticking kernel asks at each tick, one after the one it last found.
  if (next) {
    tick_at_ += tick_interval_;
    return ++tick_number_;
  }
  tick_number_ = static_cast<std::uint64_t>((machine_.Now() - tick_origin_) / tick_interval_);
  tick_at_ = tick_origin_ + static_cast<Nanos>(tick_number_) * tick_interval_;
  return tick_number_;
}

// The common delay, untraced and tickless, makes no call of its own on the
// way to the switch or back to its task, so it saves no registers.
void Kernel::DelayTicks(unsigned long ticks) {
  SelfCheck check(*this);
  Task* self = current_;
  // The alarm's test covers the delay's end too, an event after the call.
  if (event_count_ + 1 >= slow_at_ || InInterrupt() || ticking_ || !self || ticks == 0) [[unlikely]]
    return Delay(ticks);
  // Ticks fall on fixed instants, so the first one may come at once.
  const std::uint64_t tick = CurrentTick() + ticks;
  const Nanos wake = tick_origin_ + static_cast<Nanos>(tick) * tick_interval_;
  // The only task that could run, with nothing to happen before its delay
  // ends: it goes on there at once, as it would after the round through the
  // host, the event queue and the ready queue. The call and its delay's end
  // are two events, the newest a tick's: the call's own make is not kept.
  if (!ready_bits_ && machine_.IdleUntil(wake)) {
    tick_mark_ = readied_event_ = event_count_ += 2;
    readied_first_ = self;
    self->since = self->wake = wake;
    self->waiting_what = "delay";
    self->waiting_name = "";
    tick_at_ = wake;
    tick_number_ = tick;
    return;
  }
  CountCall("DelayTicks", "", -1);
  return Sleep(self, wake);
}

void Kernel::Delay(unsigned long ticks) {
  if (stopped_) return;
  Task* self = RequireTaskContext("DelayTicks");
  NoteCall("DelayTicks", nullptr, "", static_cast<long>(ticks));
  if (ticks == 0) return;
  Sleep(self, tick_origin_ + static_cast<Nanos>(CurrentTick() + ticks) * tick_interval_);
}

void Kernel::Sleep(Task* self, Nanos wake) {
  self->state = TaskState::kDelayed;
  self->since = machine_.Now();
  self->wake = wake;
  self->waiting_what = "delay";
  self->waiting_name = "";
  if (trace_)
    TraceState(self, TaskState::kDelayed, "delay", nullptr, "");
  if (ticking_) {
    delayed_.push_back(self);
  } else {
    machine_.Events().At(wake, DelayEnded, self);
  }
  Block();
}

}  // namespace sim
