#include "sim/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <string>

#include "kernel_objects.h"
#include "sim/host_hooks.h"
#include "stack_switch.h"
#include "stacks.h"
#include "sim/machine.h"

namespace sim {

thread_local Kernel* g_boardctl_kernel = nullptr;

#ifdef BOARDCTL_GDB_SCRIPT
// gdb loads the task commands with the program (once the script's folder is
// on its auto-load safe path): a .debug_gdb_scripts entry of kind 1, a file.
asm(".pushsection \".debug_gdb_scripts\", \"MS\",@progbits,1\n"
    ".byte 1\n"
    ".asciz \"" BOARDCTL_GDB_SCRIPT "\"\n"
    ".popsection\n");
#endif

namespace {
#ifdef BOARDCTL_SANITIZED
// Instrumented code needs far more stack than the target's would.
constexpr unsigned kStackScale = 4;
#else
constexpr unsigned kStackScale = 1;
#endif
constexpr unsigned kMainStackSize = 256 * 1024;
// The PC timer's power-on rate, until the program sets its own tick.
constexpr Nanos kBiosTick = 54925493;
}  // namespace

namespace {
// The message is built only on the way to the fatal error, out of line, so
// that the checks on every call's path stay a compare and a branch.
template <typename... Parts>
[[noreturn, gnu::cold, gnu::noinline]] void Fail(Machine& machine,
                                                 const Parts&... parts) {
  std::string message;
  (message += ... += parts);
  machine.Fatal(message);
}
}  // namespace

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

void Kernel::TaskFifo::pop_front() {
  head_ = head_->ready_next;
  if (!head_) tail_ = nullptr;
}

void Kernel::TaskFifo::push_back(Task* task) {
  task->ready_next = nullptr;
  if (tail_)
    tail_->ready_next = task;
  else
    head_ = task;
  tail_ = task;
}

void Kernel::TaskFifo::push_front(Task* task) {
  task->ready_next = head_;
  head_ = task;
  if (!tail_) tail_ = task;
}

void Kernel::TaskFifo::erase(Task* task) {
  Task* before = nullptr;
  for (Task* t = head_; t != task; t = t->ready_next) before = t;
  (before ? before->ready_next : head_) = task->ready_next;
  if (tail_ == task) tail_ = before;
}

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

Kernel::Kernel(Machine& machine)
    : machine_(machine),
      tick_interval_(kBiosTick),
      ticking_(machine.Config().ticking_kernel),
      host_(std::make_unique<StackContext>()) {
  ChooseWay();
  InstallStackGuardHandler();
  g_boardctl_kernel = this;
}

Kernel::~Kernel() {
  DestroyTasks();
  if (g_boardctl_kernel == this) g_boardctl_kernel = nullptr;
}

void Kernel::DestroyTasks() {
  stopped_ = true;
  ChooseWay();
  lock_waiters_ = 0;
  // Unfinished tasks unwind as they are discarded; kernel calls made by
  // destructors on the way out find the kernel stopped and do nothing.
  for (auto& task : tasks_) task->context.Discard();
  tasks_.clear();
}

// ---------------------------------------------------------------- contexts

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

void Kernel::MarkEnded(Task* t) {
  t->state = TaskState::kEnded;
  t->since = machine_.Now();
  if (trace_) TraceState(t, TaskState::kEnded, "", nullptr, "");
}

StackContext& Kernel::RunMain(void* task) {
  Task* t = static_cast<Task*>(task);
  Kernel& k = *t->kernel;
  const int code = t->main_routine();
  k.MarkEnded(t);
  // No other task runs again once the main routine has returned.
  k.machine_.Terminate(code);
  return k.MakeCurrent(nullptr);
}

StackContext& Kernel::RunTask(void* task) {
  Task* t = static_cast<Task*>(task);
  Kernel& k = *t->kernel;
  t->entry(t->parameter);
  // The task ends; the most urgent ready one, or the host, goes on.
  k.MarkEnded(t);
  return k.MakeCurrent(k.PopMostUrgent());
}

void Kernel::StartMain(std::function<int()> main_routine) {
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  t->kernel = this;
  t->name = "main";
  t->base_priority = t->priority = kMinPriority;
  t->is_main = true;
  t->main_routine = std::move(main_routine);
  t->context.Start(kMainStackSize * kStackScale, t->name, RunMain, t);
  main_ = t;
  tasks_.push_back(std::move(task));
  if (ticking_) ScheduleTick();
  if (trace_) trace_->TaskCreated(t, t->name, t->priority);
  MakeReady(t);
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

std::string Kernel::ContextName() const {
  if (interrupt_depth_ > 0)
    return "interrupt routine of IRQ " + std::to_string(interrupt_line_);
  if (!current_) return "host";
  if (current_->is_main) return initialised_ ? "main task" : "main routine";
  return std::string("task \"") + current_->name + "\"";
}

// ------------------------------------------------------------ ready queues

void Kernel::MakeReady(Task* task, bool front) {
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

Kernel::Task* Kernel::PopMostUrgent() {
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

void Kernel::Wake(Task* task) {
  task->waiting = nullptr;
  MakeReady(task);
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

inline void Kernel::PreemptIfNeeded() {
  if (interrupt_depth_ > 0) [[unlikely]] {
    preempt_pending_ = true;
    return;
  }
  // The host runs whatever is ready next. A task is more urgent than the
  // current one only if a ready bit above the current priority's is set.
  if (current_ && (ready_bits_ >> (current_->priority - 1)) > 1) Preempt();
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

// ------------------------------------------------------- priority lending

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

// ------------------------------------------------------------ the calls

void Kernel::RequireInit(const char* call) const {
  if (!initialised_) [[unlikely]]
    Fail(machine_, call, " before KernelInit");
}

Kernel::Task* Kernel::RequireTaskContext(const char* call) const {
  RequireInit(call);
  if (interrupt_depth_ > 0) [[unlikely]]
    Fail(machine_, call, " in an interrupt routine");
  if (!current_) [[unlikely]]
    Fail(machine_, call, " outside any task");
  return current_;
}


// A handle is its object's slot number, not its address: checking one costs
// an index and a compare, and a freed slot is never reused, so a stale or
// made-up handle is always caught and never followed.
namespace {
constexpr unsigned kSlotShift = 4;

template <typename Handle>
Handle HandleOfSlot(std::size_t slot) {
  return reinterpret_cast<Handle>((slot + 1) << kSlotShift);
}

template <typename Object, typename Handle>
Object* SlotOfHandle(const std::vector<std::unique_ptr<Object>>& slots,
                     Handle handle) {
  const auto bits = reinterpret_cast<std::uintptr_t>(handle);
  if ((bits & ((1u << kSlotShift) - 1)) != 0) return nullptr;
  // Null wraps round to a slot past the end.
  const std::uintptr_t slot = (bits >> kSlotShift) - 1;
  return slot < slots.size() ? slots[slot].get() : nullptr;
}
}  // namespace

Kernel::Semaphore* Kernel::CheckSemaphore(SemaphoreHandle handle,
                                          const char* call) const {
  RequireInit(call);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  if (!s) [[unlikely]]
    Fail(machine_, call, ": bad semaphore handle");
  return s;
}

Kernel::Mailbox* Kernel::CheckMailbox(MailboxHandle handle,
                                      const char* call) const {
  RequireInit(call);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  if (!m) [[unlikely]]
    Fail(machine_, call, ": bad mailbox handle");
  return m;
}

void Kernel::Init(int priority) {
  SelfCheck check(*this);
  if (stopped_) return;
  if (initialised_) machine_.Fatal("KernelInit called twice");
  if (current_ != main_) machine_.Fatal("KernelInit outside the main routine");
  if (priority < kMinPriority || priority > kMaxPriority)
    machine_.Fatal("KernelInit: priority " + std::to_string(priority) +
                   " outside 1 to 64");
  initialised_ = true;
  ChooseWay();
  main_->base_priority = main_->priority = priority;
  NoteCall("KernelInit", nullptr, "", priority);
  if (trace_) trace_->TaskPriority(main_, priority, priority);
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
  if (TaskCallUnusual() || ticking_ || !self || ticks == 0) [[unlikely]]
    return Delay(ticks);
  CountCall("DelayTicks", "");
  // Ticks fall on fixed instants, so the first one may come at once.
  const std::uint64_t tick = CurrentTick() + ticks;
  const Nanos wake = tick_origin_ + static_cast<Nanos>(tick) * tick_interval_;
  // The only task that could run, with nothing to happen before its delay
  // ends: it goes on there at once, as it would after the round through the
  // host, the event queue and the ready queue.
  // Its delay's end is an event too, which an alarm may want to see begin.
  if (!ready_bits_ && event_count_ < slow_at_ && machine_.IdleUntil(wake)) {
    tick_mark_ = ++event_count_;
    NoteReadied(self);
    self->since = self->wake = wake;
    self->waiting_what = "delay";
    self->waiting_name = "";
    tick_at_ = wake;
    tick_number_ = tick;
    return;
  }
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

TaskHandle Kernel::Spawn(TaskFunction entry, int priority, unsigned stack_size,
                         unsigned flags, void* parameter, const char* name) {
  SelfCheck check(*this);
  if (stopped_) return nullptr;
  RequireTaskContext("SpawnTask");
  if (priority < kMinPriority || priority > kMaxPriority)
    machine_.Fatal("SpawnTask: priority " + std::to_string(priority) +
                   " outside 1 to 64");
  if (!entry) machine_.Fatal("SpawnTask: no entry function");
  if (flags != 0) machine_.Fatal("SpawnTask: unknown flags");
  const unsigned size = (stack_size ? stack_size : kDefaultStackSize);
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  t->kernel = this;
  t->name = name ? name : "";
  t->base_priority = t->priority = priority;
  t->entry = entry;
  t->parameter = parameter;
  t->since = machine_.Now();
  t->context.Start(size * kStackScale, t->name, RunTask, t);
  tasks_.push_back(std::move(task));
  if (trace_) trace_->TaskCreated(t, t->name, priority);
  NoteCall("SpawnTask", t, t->name, priority);
  MakeReady(t);
  PreemptIfNeeded();
  return reinterpret_cast<TaskHandle>(t);
}

SemaphoreHandle Kernel::NewSemaphore(int kind, int initial, unsigned flags,
                                     const char* name) {
  SelfCheck check(*this);
  if (stopped_) return nullptr;
  RequireInit("NewSemaphore");
  if (kind != kCountingSemaphore && kind != kResourceSemaphore)
    machine_.Fatal("NewSemaphore: bad kind " + std::to_string(kind));
  if (kind == kResourceSemaphore ? initial != 1 : initial < 0)
    machine_.Fatal("NewSemaphore: bad initial value " +
                   std::to_string(initial));
  if (flags != 0) machine_.Fatal("NewSemaphore: unknown flags");
  auto s = std::make_unique<Semaphore>();
  s->kind = kind;
  s->count = initial;
  s->name = name ? name : "";
  if (kind == kResourceSemaphore) s->waiters.resource = s.get();
  auto handle = HandleOfSlot<SemaphoreHandle>(semaphores_.size());
  if (trace_) trace_->SemaphoreCreated(s.get(), s->name, kind, initial);
  NoteCall("NewSemaphore", s.get(), s->name, initial);
  semaphores_.push_back(std::move(s));
  return handle;
}

void Kernel::Signal(SemaphoreHandle handle) {
  SelfCheck check(*this);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  if (AnyCallUnusual() || !s) [[unlikely]] {
    if (stopped_) return;
    s = CheckSemaphore(handle, "SignalSemaphore");
    NoteCall("SignalSemaphore", s, s->name, 0);
  } else {
    CountCall("SignalSemaphore", s->name);
  }
  if (s->kind == kCountingSemaphore) {
    if (!s->waiters.Empty()) {
      Wake(s->waiters.PopFirst());
    } else {
      if (s->count == INT32_MAX) [[unlikely]]
        Fail(machine_, "SignalSemaphore: count of \"", s->name,
             "\" overflows");
      ++s->count;
      if (trace_) trace_->SemaphoreCount(s, s->count);
    }
    PreemptIfNeeded();
    return;
  }
  Release(s);
}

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

void Kernel::Wait(SemaphoreHandle handle) {
  SelfCheck check(*this);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  Task* self = current_;
  if (TaskCallUnusual() || !s || !self) [[unlikely]] {
    if (stopped_) return;
    s = CheckSemaphore(handle, "WaitSemaphore");
    self = RequireTaskContext("WaitSemaphore");
    NoteCall("WaitSemaphore", s, s->name, 0);
  } else {
    CountCall("WaitSemaphore", s->name);
  }
  if (s->kind == kCountingSemaphore) {
    if (s->count > 0) {
      --s->count;
      if (trace_) trace_->SemaphoreCount(s, s->count);
      return;
    }
    BlockOn(s->waiters, "semaphore", s->name, s);
    return;
  }
  Acquire(s, self);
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

void Kernel::FreeSemaphore(SemaphoreHandle* handle) {
  SelfCheck check(*this);
  if (stopped_) return;
  if (!handle) machine_.Fatal("FreeSemaphore: no handle variable");
  Semaphore* s = CheckSemaphore(*handle, "FreeSemaphore");
  NoteCall("FreeSemaphore", s, s->name, 0);
  if (!s->waiters.Empty())
    machine_.Fatal(std::string("FreeSemaphore: tasks wait on \"") + s->name +
                   "\"");
  if (s->owner) Disown(s->owner, s);
  if (trace_) trace_->SemaphoreFreed(s);
  for (auto& slot : semaphores_)
    if (slot.get() == s) slot.reset();
  *handle = nullptr;
}

MailboxHandle Kernel::NewMailbox(unsigned slot_size, unsigned slot_count,
                                 const char* name) {
  SelfCheck check(*this);
  if (stopped_) return nullptr;
  RequireInit("NewMailbox");
  if (slot_size == 0 || slot_count == 0)
    machine_.Fatal("NewMailbox: empty slots");
  auto m = std::make_unique<Mailbox>();
  m->slot_size = slot_size;
  m->slot_count = slot_count;
  m->name = name ? name : "";
  m->ring.resize(std::size_t{slot_size} * slot_count);
  auto handle = HandleOfSlot<MailboxHandle>(mailboxes_.size());
  if (trace_) trace_->MailboxCreated(m.get(), m->name, slot_count);
  NoteCall("NewMailbox", m.get(), m->name, slot_count);
  mailboxes_.push_back(std::move(m));
  return handle;
}

// A put always goes through the ring and a woken getter takes its message
// from there when it runs, so a getter that has been woken but has not run
// yet still leaves its message occupying a slot.
void Kernel::Put(MailboxHandle handle, const void* data) {
  SelfCheck check(*this);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  if (AnyCallUnusual() || !m) [[unlikely]] {
    if (stopped_) return;
    m = CheckMailbox(handle, "MailboxPut");
    NoteCall("MailboxPut", m, m->name, 0);
  } else {
    CountCall("MailboxPut", m->name);
  }
  while (m->fill == m->slot_count) {
    RequireTaskContext("MailboxPut on a full mailbox");
    BlockOn(m->putters, "mailbox", m->name, m);
    if (stopped_) return;
  }
  const unsigned tail = (m->head + m->fill) % m->slot_count;
  std::memcpy(&m->ring[std::size_t{tail} * m->slot_size], data, m->slot_size);
  ++m->fill;
  if (trace_) trace_->MailboxFill(m, m->fill);
  if (!m->getters.Empty()) {
    Wake(m->getters.PopFirst());
    PreemptIfNeeded();
  }
}

void Kernel::Get(MailboxHandle handle, void* buffer) {
  SelfCheck check(*this);
  Mailbox* m = SlotOfHandle(mailboxes_, handle);
  if (TaskCallUnusual() || !m || !current_) [[unlikely]] {
    if (stopped_) return;
    m = CheckMailbox(handle, "MailboxGet");
    RequireTaskContext("MailboxGet");
    NoteCall("MailboxGet", m, m->name, 0);
  } else {
    CountCall("MailboxGet", m->name);
  }
  while (m->fill == 0) {
    BlockOn(m->getters, "mailbox", m->name, m);
    if (stopped_) return;
  }
  std::memcpy(buffer, &m->ring[std::size_t{m->head} * m->slot_size],
              m->slot_size);
  m->head = (m->head + 1) % m->slot_count;
  --m->fill;
  if (trace_) trace_->MailboxFill(m, m->fill);
  if (!m->putters.Empty()) {
    Wake(m->putters.PopFirst());
    PreemptIfNeeded();
  }
}

// ------------------------------------------------------ events, recorders

// Several recorders at once: each hook told to each, in the order they came.
class Kernel::TraceFanOut final : public TraceSink {
 public:
  explicit TraceFanOut(const std::vector<std::pair<int, TraceSink*>>& sinks) : sinks_(sinks) {}

  void TaskCreated(const void* task, const char* name, int priority) override {
    for (auto& [id, s] : sinks_) s->TaskCreated(task, name, priority);
  }
  void TaskPriority(const void* task, int base, int effective) override {
    for (auto& [id, s] : sinks_) s->TaskPriority(task, base, effective);
  }
  void TaskStateChanged(const void* task, TaskState state, const Waker& by, const char* what,
                        const void* object, const char* object_name) override {
    for (auto& [id, s] : sinks_) s->TaskStateChanged(task, state, by, what, object, object_name);
  }
  void KernelCall(const char* call, const void* object, const char* object_name,
                  long argument) override {
    for (auto& [id, s] : sinks_) s->KernelCall(call, object, object_name, argument);
  }
  void SemaphoreCreated(const void* semaphore, const char* name, int kind, int count) override {
    for (auto& [id, s] : sinks_) s->SemaphoreCreated(semaphore, name, kind, count);
  }
  void SemaphoreCount(const void* semaphore, int count) override {
    for (auto& [id, s] : sinks_) s->SemaphoreCount(semaphore, count);
  }
  void SemaphoreFreed(const void* semaphore) override {
    for (auto& [id, s] : sinks_) s->SemaphoreFreed(semaphore);
  }
  void MailboxCreated(const void* mailbox, const char* name, unsigned slots) override {
    for (auto& [id, s] : sinks_) s->MailboxCreated(mailbox, name, slots);
  }
  void MailboxFill(const void* mailbox, unsigned fill) override {
    for (auto& [id, s] : sinks_) s->MailboxFill(mailbox, fill);
  }
  void InterruptEnter(int line) override {
    for (auto& [id, s] : sinks_) s->InterruptEnter(line);
  }
  void InterruptLeave(int line) override {
    for (auto& [id, s] : sinks_) s->InterruptLeave(line);
  }
  void KeyLost(int byte) override {
    for (auto& [id, s] : sinks_) s->KeyLost(byte);
  }

 private:
  const std::vector<std::pair<int, TraceSink*>>& sinks_;
};

int Kernel::AddTraceSink(TraceSink* sink) {
  sinks_.emplace_back(++last_sink_id_, sink);
  if (sinks_.size() > 1 && !fan_out_) fan_out_ = std::make_unique<TraceFanOut>(sinks_);
  trace_ = sinks_.size() == 1 ? sinks_.front().second : fan_out_.get();
  ChooseWay();
  return last_sink_id_;
}

void Kernel::RemoveTraceSink(int id) {
  std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
  trace_ = sinks_.empty() ? nullptr : sinks_.size() == 1 ? sinks_.front().second : fan_out_.get();
  ChooseWay();
}

void Kernel::ChooseWay() {
  if (stopped_ || !initialised_ || trace_)
    slow_at_ = 0;
  else if (alarm_)
    slow_at_ = alarm_at_ > 0 ? alarm_at_ - 1 : 0;
  else
    slow_at_ = ~std::uint64_t{0};
}

void Kernel::SetEventAlarm(std::uint64_t number, std::function<void()> alarm) {
  alarm_at_ = number;
  alarm_ = std::move(alarm);
  ChooseWay();
}

void Kernel::RingAlarm() {
  if (!alarm_ || event_count_ + 1 < alarm_at_) return;
  std::function<void()> alarm = std::move(alarm_);
  alarm_ = nullptr;
  ChooseWay();
  alarm();
}

void Kernel::NoteCall(const char* call, const void* object, const char* name, long argument) {
  if (event_count_ >= slow_at_) RingAlarm();
  CountCall(call, name);
  if (trace_) trace_->KernelCall(call, object, name, argument);
}

void Kernel::NoteTick() {
  if (tick_mark_ == event_count_) return;  // the same tick's
  if (event_count_ >= slow_at_) RingAlarm();
  tick_mark_ = ++event_count_;
}

Kernel::EventInfo Kernel::LastEvent() const {
  EventInfo e;
  if (event_count_ == 0) return e;
  e.tick = tick_mark_ == event_count_;
  if (!e.tick) {
    e.call = last_call_.call;
    e.object = last_call_.object;
    e.line = last_call_.line;
    if (e.line < 0 && last_call_.task) e.task = last_call_.task->name;
  }
  if (readied_event_ == event_count_)
    for (const Task* t : readied_) e.readied.emplace_back(t->name);
  return e;
}

// ----------------------------------------------------------- self-checks

void Kernel::CheckInvariants() const {
  auto fail = [](const std::string& what) { CannotGoOn("kernel self-check failed: " + what); };
  auto name = [](const Task* t) { return std::string("\"") + t->name + "\""; };

  // Where each task is queued; a task is in at most one queue.
  const std::uint64_t round = ++check_round_;
  auto enter = [&](const Task* t) {
    if (t->checked_round == round) fail(name(t) + " is in two queues");
    t->checked_round = round;
  };
  for (int p = kMinPriority; p <= kMaxPriority; ++p) {
    const bool bit = (ready_bits_ >> (p - 1)) & 1;
    if (bit == ready_[p].empty()) fail("ready bits disagree at priority " + std::to_string(p));
    std::size_t seen = 0;
    for (const Task* t = ready_[p].front(); t; t = t->ready_next) {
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
      if (!t->waiting->resource->owner)
        fail(name(t) + " waits on a lock nobody holds");
    }
    const bool in_queue = t->checked_round == round;
    switch (t->state) {
      case TaskState::kRunning:
        ++running;
        if (t != current_) fail(name(t) + " runs but is not current");
        [[fallthrough]];
      case TaskState::kDelayed:
      case TaskState::kEnded:
        if (in_queue) fail(name(t) + " is queued but not waiting");
        break;
      case TaskState::kReady:
      case TaskState::kBlocked:
        if (!in_queue) fail(name(t) + " is on no queue");
        break;
    }
    int lent = t->base_priority;
    for (const Semaphore* s : t->owned) {
      if (s->owner != t) fail(name(t) + " holds a lock it does not own");
      lent = std::max(lent, s->waiters.TopPriority());
    }
    if (t->state != TaskState::kEnded && t->priority != lent)
      fail(name(t) + " runs at the wrong priority");
  }
  if (running > 1) fail("more than one task runs");
  if (lock_waiters != lock_waiters_) fail("the count of tasks waiting on locks is wrong");
  if (current_ && current_->state != TaskState::kRunning)
    fail(name(current_) + " is current but not running");
}

// ---------------------------------------------------------------- views

SemaphoreHandle Kernel::FindSemaphore(const std::string& name) const {
  for (std::size_t i = semaphores_.size(); i-- > 0;)
    if (semaphores_[i] && name == semaphores_[i]->name)
      return HandleOfSlot<SemaphoreHandle>(i);
  return nullptr;
}

MailboxHandle Kernel::FindMailbox(const std::string& name) const {
  for (std::size_t i = mailboxes_.size(); i-- > 0;)
    if (name == mailboxes_[i]->name) return HandleOfSlot<MailboxHandle>(i);
  return nullptr;
}

namespace {
int IndexOf(const std::vector<std::unique_ptr<Kernel::Task>>& tasks,
            const Kernel::Task* task) {
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].get() == task) return static_cast<int>(i);
  return -1;
}
}  // namespace

std::vector<Kernel::TaskInfo> Kernel::Tasks() const {
  std::vector<TaskInfo> out;
  for (const auto& t : tasks_) {
    TaskInfo info;
    info.name = t->name;
    info.priority = t->priority;
    info.base_priority = t->base_priority;
    info.state = t->state;
    if (t->state == TaskState::kBlocked || t->state == TaskState::kDelayed)
      info.waiting_on = std::string(t->waiting_what) +
                        (*t->waiting_name ? std::string(" ") + t->waiting_name
                                          : std::string());
    info.since = t->since;
    if (t->state == TaskState::kDelayed) info.wake = t->wake;
    if (t->state == TaskState::kBlocked && t->waiting) {
      if (const Semaphore* lock = t->waiting->resource; lock && lock->owner)
        info.holder = IndexOf(tasks_, lock->owner);
      // The keyboard driver's semaphore, by the name it gives it.
      info.waits_for_key = !t->waiting->resource &&
                           std::strcmp(t->waiting_what, "semaphore") == 0 &&
                           std::strcmp(t->waiting_name, "keyboard") == 0;
    }
    out.push_back(info);
  }
  return out;
}

namespace {
std::vector<std::string> NamesOf(const std::vector<Kernel::Task*>& tasks) {
  std::vector<std::string> names;
  for (const Kernel::Task* t : tasks) names.emplace_back(t->name);
  return names;
}
}  // namespace

std::vector<Kernel::SemaphoreInfo> Kernel::Semaphores() const {
  std::vector<SemaphoreInfo> out;
  for (const auto& s : semaphores_) {
    if (!s) continue;  // freed
    const bool lock = s->kind == kResourceSemaphore;
    out.push_back({s->name, lock, lock ? (s->owner ? 0 : 1) : s->count,
                   s->owner ? s->owner->name : "", NamesOf(s->waiters.tasks)});
  }
  return out;
}

std::vector<Kernel::MailboxInfo> Kernel::Mailboxes() const {
  std::vector<MailboxInfo> out;
  for (const auto& m : mailboxes_)
    out.push_back({m->name, m->fill, m->slot_count, m->slot_size,
                   NamesOf(m->putters.tasks), NamesOf(m->getters.tasks)});
  return out;
}

}  // namespace sim
