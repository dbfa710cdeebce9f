// The kernel behind platform/kernel.h: tasks on their own stacks, run one at
// a time by priority, with semaphores, mailboxes and a
// timer tick in virtual time.
//
// Contexts. The host (front end, scenario, test) runs in its own context and
// enters the kernel through Machine::Settle, which switches to the most urgent
// ready task. Tasks switch straight to one another; control comes back to the
// host only when no task is ready. Interrupt routines run in whichever
// context the CPU was in: the host's when it idled, or a task's when a
// pending line became deliverable inside a kernel or port call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "sim/task_state.h"
#include "sim/time.h"
#include "sim/trace_sink.h"

namespace sim {

class Machine;
class StackContext;

class Kernel {
 public:
  explicit Kernel(Machine& machine);
  ~Kernel();

  static constexpr int kMinPriority = 1;
  static constexpr int kMaxPriority = 64;
  static constexpr unsigned kDefaultStackSize = 16384;

  // Power-on: the main routine runs on a stack of its own, as the main task
  // once it calls KernelInit.
  void StartMain(std::function<int()> main_routine);
  // Host context: runs ready tasks until none is ready; false if none was,
  // or the machine has ended.
  bool RunReady() { return ready_bits_ != 0 && RunMostUrgent(); }
  // Host context, at the end of a run: no task is resumed again.
  void Stop() {
    stopped_ = true;
    ChooseWay();
  }
  // Host context, as the machine goes: unwinds every unfinished task while
  // the kernel can still be reached from the destructors on their stacks.
  void DestroyTasks();

  // The platform calls.
  void Init(int priority);
  void EnablePreemption() {
    NoteCall("EnablePreemption", nullptr, "", 0);
    preemption_ = true;
  }
  void SetTickInterval(unsigned long microseconds);
  void DelayTicks(unsigned long ticks);
  TaskHandle Spawn(TaskFunction entry, int priority, unsigned stack_size,
                   unsigned flags, void* parameter, const char* name);
  SemaphoreHandle NewSemaphore(int kind, int initial, unsigned flags,
                               const char* name);
  void Signal(SemaphoreHandle semaphore);
  void Wait(SemaphoreHandle semaphore);
  void FreeSemaphore(SemaphoreHandle* semaphore);
  MailboxHandle NewMailbox(unsigned slot_size, unsigned slot_count,
                           const char* name);
  void Put(MailboxHandle mailbox, const void* data);
  void Get(MailboxHandle mailbox, void* buffer);

  // Interrupt entry and exit, around each routine the CPU takes.
  void EnterInterrupt(int line);
  void LeaveInterrupt();
  bool InInterrupt() const { return interrupt_depth_ > 0; }

  // Who is running, for fatal messages: the task, the interrupt routine, or
  // the main routine before KernelInit.
  std::string ContextName() const;
  // Task context only: leaves the current task for the host for good.
  [[noreturn]] void AbandonToHost();
  bool InHostContext() const { return current_ == nullptr; }

  // Read-only views for tests, traces and statistics.
  struct TaskInfo {
    std::string name;
    int priority;
    int base_priority;
    TaskState state = TaskState::kReady;
    std::string waiting_on;
    Nanos since = 0;  // when it entered its state
    Nanos wake = 0;   // delayed: when its delay ends
    // Blocked on a lock: the task that holds it, from 0 in Tasks() order.
    int holder = -1;
    bool waits_for_key = false;  // on the keyboard driver's semaphore
  };
  std::vector<TaskInfo> Tasks() const;
  // Some task is blocked on a lock another task holds: without one, no
  // cycle of locks can exist.
  bool AnyWaitsOnHeldLock() const { return lock_waiters_ != 0; }
  // An interrupt routine may yet free a blocked task (see DeadlockReport).
  bool OutsideInputMayWake() const;
  struct SemaphoreInfo {
    std::string name;
    bool lock;
    int count;
    std::string owner;                 // a lock's holder, or empty
    std::vector<std::string> waiters;  // in the order they will be served
  };
  std::vector<SemaphoreInfo> Semaphores() const;
  struct MailboxInfo {
    std::string name;
    unsigned fill, slot_count, slot_size;
    std::vector<std::string> putters, getters;
  };
  std::vector<MailboxInfo> Mailboxes() const;
  // The interrupt line whose routine runs now, or -1.
  int InterruptInService() const {
    return interrupt_depth_ > 0 ? interrupt_line_ : -1;
  }
  std::uint64_t TickCount() const;
  // Aborts with a message if the scheduler's state is inconsistent: one
  // running task, ordered queues, every blocked task on exactly one queue,
  // lock owners and lent priorities consistent. Debug builds run it as every
  // kernel call returns.
  void CheckInvariants() const;
  // The newest live object of that name, or null: for tests and scenarios.
  SemaphoreHandle FindSemaphore(const std::string& name) const;
  MailboxHandle FindMailbox(const std::string& name) const;
  Nanos TickInterval() const { return tick_interval_; }
  // Recorders, each told every hook from when it is added until it is
  // removed by the id it was given. While any is added, the calls take
  // their traced way.
  int AddTraceSink(TraceSink* sink);
  void RemoveTraceSink(int id);
  // Whether this sink is attached to this kernel.
  bool Traces(const TraceSink* sink) const {
    return std::any_of(sinks_.begin(), sinks_.end(), [sink](const auto& entry) { return entry.second == sink; });
  }
  // Null: no recorder; several are told through one.
  TraceSink* GetTraceSink() const { return trace_; }

  // The events a review steps through: each kernel call, and a tick's end
  // of delays (the delays that end with no call between them are one
  // event). Counted on every path, traced or not.
  std::uint64_t EventCount() const { return event_count_; }
  struct EventInfo {
    bool tick = false;        // a tick's, not a call's
    const char* call = "";    // the call's name
    const char* object = "";  // the name of the object it names, or ""
    int line = -1;            // the interrupt routine that made it, or -1
    std::string task;         // else the task that made it; empty: the host
    std::vector<std::string> readied;  // what it made ready, in that order
  };
  // The newest event; for none, a call of no name.
  EventInfo LastEvent() const;
  // Calls alarm once, as the event numbered `number` (from 1) begins, or the
  // next one if that has gone: before the call does any of its work, or
  // before the tick readies anything. Replaces any alarm set before; null
  // clears it.
  void SetEventAlarm(std::uint64_t number, std::function<void()> alarm);

  struct Task;
  struct Semaphore;
  struct Mailbox;

 private:
  // The self-check's test breaks the scheduler's state on purpose.
  friend struct KernelTamper;
  struct WaitQueue;
  // A ready queue, linked through its tasks: no allocation, no copying.
  class TaskFifo {
   public:
    bool empty() const { return !head_; }
    Task* front() const { return head_; }
    void pop_front();
    void push_back(Task* task);
    void push_front(Task* task);
    void erase(Task* task);
    void clear() { head_ = tail_ = nullptr; }

   private:
    Task* head_ = nullptr;
    Task* tail_ = nullptr;
  };
  struct SelfCheck;  // kernel_inline.h

  // The misuse checks (kernel_inline.h, and each kind's own file).
  void RequireInit(const char* call) const;
  Task* RequireTaskContext(const char* call) const;
  Semaphore* CheckSemaphore(SemaphoreHandle handle, const char* call) const;
  Mailbox* CheckMailbox(MailboxHandle handle, const char* call) const;

  // Scheduling and time (kernel_schedule.cpp; the inline ones in
  // kernel_inline.h).
  void MakeReady(Task* task, bool front = false);
  // The current task stops running (it has been queued or delayed already);
  // the most urgent ready task, or the host, runs next.
  void Block();
  // After something was readied inside a kernel call: switch if a strictly
  // more urgent task is ready.
  void PreemptIfNeeded();
  [[gnu::noinline]] void Preempt();
  Task* PopMostUrgent();
  bool RunMostUrgent();
  void SwitchTo(Task* next);
  StackContext& MakeCurrent(Task* next);
  void Wake(Task* task);
  void BlockOn(WaitQueue& queue, const char* what, const char* name,
               const void* object);
  [[gnu::noinline]] void TraceReady(const Task* task) const;
  [[gnu::noinline]] void TraceState(const Task* task, TaskState state, const char* what,
                                    const void* object, const char* name) const;
  // The ticking kernel's timer: ends the delays due now, then waits for the
  // next tick.
  static void Tick(void* kernel);
  // The tickless kernel's timer: one delay's end.
  static void DelayEnded(void* task);
  void ScheduleTick();
  // TickCount, from the tick last found where it can be: a division costs
  // more than the rest of a delay.
  std::uint64_t CurrentTick();
  [[gnu::noinline]] std::uint64_t NextTick(bool next);
  // DelayTicks' way when it is off the common path or for no ticks, and its
  // way to the switch.
  [[gnu::noinline]] void Delay(unsigned long ticks);
  [[gnu::noinline]] void Sleep(Task* self, Nanos wake);

  // Tasks (kernel_tasks.cpp): what runs on a task's stack, and where it goes
  // once the task ends.
  static StackContext& RunMain(void* task);
  static StackContext& RunTask(void* task);
  void MarkEnded(Task* task);

  // Locks (kernel_locks.cpp): a lock's release and wait, and the priority
  // its owner borrows.
  [[gnu::noinline]] void Release(Semaphore* s);
  static void Disown(Task* task, Semaphore* s);
  [[gnu::noinline]] void Acquire(Semaphore* s, Task* self);
  void SetEffectivePriority(Task* task, int priority);
  void RecomputePriority(Task* task);

  // Events and recorders (kernel_events.cpp).
  class TraceFanOut;
  // An event begins: the kernel call (or its misuse check) is done, and it
  // starts its work.
  void NoteCall(const char* call, const void* object, const char* name,
                long argument);
  // The untraced calls' way of counting, without the alarm's test; line:
  // interrupt_line_, or -1 for a call only a task may make.
  void CountCall(const char* call, const char* object, int line) {
    last_call_ = {call, object, current_, line};
    ++event_count_;
  }
  // Before a tick readies a delayed task.
  void NoteTick();
  // An event readies one task as a rule: its first is kept apart, so that
  // the common paths make no call for the rest.
  void NoteReadied(const Task* task) {
    if (readied_event_ == event_count_) return NoteAlsoReadied(task);
    readied_event_ = event_count_;
    readied_first_ = task;
  }
  [[gnu::noinline]] void NoteAlsoReadied(const Task* task);
  [[gnu::noinline]] void RingAlarm();
  // Sets slow_at_ from what takes the calls off their common path.
  void ChooseWay();

  // What takes a call off its common path: one that any context may make,
  // and a task's; the slow way spells out which it was. The kernel stopped
  // or not initialised, a recorder, or an alarm due: slow_at_ says it.
  bool AnyCallUnusual() const { return event_count_ >= slow_at_; }
  bool TaskCallUnusual() const { return AnyCallUnusual() || InInterrupt(); }

  Machine& machine_;
  // Tasks blocked on a lock, whose holder is then always set.
  int lock_waiters_ = 0;
  bool initialised_ = false;
  bool preemption_ = false;
  bool stopped_ = false;
  bool preempt_pending_ = false;
  int interrupt_depth_ = 0;
  int interrupt_line_ = -1;
  std::vector<int> saved_lines_;
  Nanos tick_origin_ = 0;
  Nanos tick_interval_;
  // A tick's instant and its number since the origin.
  Nanos tick_at_ = 0;
  std::uint64_t tick_number_ = 0;
  std::uint64_t next_seq_ = 0;
  mutable std::uint64_t check_round_ = 0;  // the self-check's, see Task
  bool ticking_;
  std::uint64_t tick_event_ = 0;  // ticking: the next tick's event
  std::vector<Task*> delayed_;    // ticking: in the order they slept
  Task* current_ = nullptr;
  Task* main_ = nullptr;
  std::vector<std::unique_ptr<Task>> tasks_;
  std::vector<std::unique_ptr<Semaphore>> semaphores_;  // by slot; freed: null
  std::vector<std::unique_ptr<Mailbox>> mailboxes_;
  TaskFifo ready_[kMaxPriority + 1];  // by priority
  std::uint64_t ready_bits_ = 0;          // bit p-1: ready_[p] not empty
  std::unique_ptr<StackContext> host_;
  TraceSink* trace_ = nullptr;  // the one sink, or the fan-out
  std::vector<std::pair<int, TraceSink*>> sinks_;
  std::unique_ptr<TraceSink> fan_out_;  // a TraceFanOut, made for a second
  int last_sink_id_ = 0;
  // The events so far, kept on every path, and the newest one's make.
  std::uint64_t event_count_ = 0;
  std::uint64_t slow_at_ = 0;  // event_count_ from which calls go slow
  struct LastCall {
    const char* call;
    const char* object;
    const Task* task;
    int line;
  };
  LastCall last_call_{"", "", nullptr, -1};
  std::uint64_t tick_mark_ = ~std::uint64_t{0};  // the newest tick's event
  // What the newest events readied, and the event each list is of.
  std::uint64_t readied_event_ = ~std::uint64_t{0};
  const Task* readied_first_ = nullptr;
  std::uint64_t readied_more_event_ = ~std::uint64_t{0};
  std::vector<const Task*> readied_more_;
  std::uint64_t alarm_at_ = 0;
  std::function<void()> alarm_;
};

// The newest kernel, for a debugger to find the task tables from: the
// selected thread's, as boards may run on several.
extern thread_local Kernel* g_boardctl_kernel;

}  // namespace sim
