// The kernel's life (power-on to its end) and KernelInit; the checks every
// call makes of its caller are in kernel_inline.h.
#include "sim/kernel.h"

#include <string>

#include "kernel_inline.h"
#include "stacks.h"

namespace sim {

thread_local Kernel* g_boardctl_kernel = nullptr;

namespace {
// The PC timer's power-on rate, until the program sets its own tick.
constexpr Nanos kBiosTick = 54925493;
}  // namespace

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

std::string Kernel::ContextName() const {
  // Asked first, because current_ still names the interrupted task while an interrupt routine
  // runs.
  if (interrupt_depth_ > 0)
    return "interrupt routine of IRQ " + std::to_string(interrupt_line_);
  if (!current_) return "host";
  if (current_->is_main) return initialised_ ? "main task" : "main routine";
  return std::string("task \"") + current_->name + "\"";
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

}  // namespace sim
