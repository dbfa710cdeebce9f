// Tasks: the main routine's and the spawned ones', what runs on their
// stacks and where they go once they end, and the task table's view.
#include "sim/kernel.h"

#include <cstring>
#include <string>
#include <utility>

#include "kernel_inline.h"

namespace sim {

namespace {
#ifdef BOARDCTL_SANITIZED
// Instrumented code needs far more stack than the target's would.
constexpr unsigned kStackScale = 4;
#else
constexpr unsigned kStackScale = 1;
#endif
// In bytes before scaling: 262144 as it stands, or 1 MiB where kStackScale is 4.
constexpr unsigned kMainStackSize = 256 * 1024;
}  // namespace

// The task stays in tasks_, so Tasks() goes on listing it as ended. The caller still stands on its
// stack here and must pick the next context itself.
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

// Entry at the bottom of a spawned task's stack. It hands back the context to go on with instead
// of switching to it, because the stack layer frees this stack once that context has been resumed.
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
  // The stack keeps the bare pointer t, which stays good when the unique_ptr moves into tasks_, as
  // the Task itself does not move. Start parks the stack at once, so the main routine waits for
  // the scheduler.
  t->context.Start(kMainStackSize * kStackScale, t->name, RunMain, t);
  main_ = t;
  tasks_.push_back(std::move(task));
  if (ticking_) ScheduleTick();
  if (trace_) trace_->TaskCreated(t, t->name, t->priority);
  MakeReady(t);
}

// A stopped kernel gets null back before the arguments are checked, so a late call ends in no
// fatal error.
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
  // Zero asks for the default size. Scaling comes later, so a request for 4096 bytes becomes 16384
  // where kStackScale is 4.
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
  // The new task may run before Spawn returns, so its record is complete and in tasks_ by this
  // point.
  PreemptIfNeeded();
  return reinterpret_cast<TaskHandle>(t);
}

namespace {
// Gives the position in creation order, which is also the task's position in the list Tasks()
// returns.
int IndexOf(const std::vector<std::unique_ptr<Kernel::Task>>& tasks,
            const Kernel::Task* task) {
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].get() == task) return static_cast<int>(i);
  return -1;
}
}  // namespace

bool Kernel::OutsideInputMayWake() const { return machine_.OtherRoutineMayRun(); }

std::vector<Kernel::TaskInfo> Kernel::Tasks() const {
  std::vector<TaskInfo> out;
  for (const auto& t : tasks_) {
    TaskInfo info;
    info.name = t->name;
    info.priority = t->priority;
    info.base_priority = t->base_priority;
    info.state = t->state;
    // A semaphore named "keyboard" reads "semaphore keyboard"; an empty name adds no trailing
    // space.
    if (t->state == TaskState::kBlocked || t->state == TaskState::kDelayed)
      info.waiting_on = std::string(t->waiting_what) +
                        (*t->waiting_name ? std::string(" ") + t->waiting_name
                                          : std::string());
    info.since = t->since;
    // The wake time is copied for a delayed task only; in other states the field keeps its
    // default.
    if (t->state == TaskState::kDelayed) info.wake = t->wake;
    if (t->state == TaskState::kBlocked && t->waiting) {
      // A holder is given only when the wait is on a resource that has an owner, as an index into
      // this same list.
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

}  // namespace sim
