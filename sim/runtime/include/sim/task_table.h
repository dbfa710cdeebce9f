// The kernel's tasks and objects as text tables, the same ones the debugger
// extension in tools/gdb prints, and the wait-for chains of a stuck board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kernel.h"
#include "sim/task_state.h"
#include "sim/time.h"

namespace sim {

// The kernel's tasks and objects at one instant, as the tables show them: a
// copy that outlives the board it was read from.
struct KernelTables {
  std::vector<Kernel::TaskInfo> tasks;
  std::vector<Kernel::SemaphoreInfo> semaphores;
  std::vector<Kernel::MailboxInfo> mailboxes;
  int interrupt_in_service = -1;
  std::uint64_t tick_count = 0;
  Nanos tick_interval = 0;
};

KernelTables ReadKernelTables(const Kernel& kernel);

// "ready", "running", "blocked", "delayed" or "ended", as the tables and the
// web panel's API write it.
const char* TaskStateName(TaskState state);

// One line a task: number, name, base/current priority, state, how long in
// it, and what it waits for; then the interrupt routine in service, if any.
std::string TaskTable(const KernelTables& tables, Nanos now);
std::string TaskTable(const Kernel& kernel, Nanos now);
// Every semaphore and mailbox with its waiters, and the tick.
std::string KernelObjectsTable(const KernelTables& tables);
std::string KernelObjectsTable(const Kernel& kernel);

// Why no task can run again, or empty when it is not a deadlock: a cycle of
// tasks each waiting for a lock the next one holds, or (when idle says that
// nothing can fire any more) tasks blocked with none of them waiting for a
// key. The report gives each blocked task's chain of waits.
std::string DeadlockReport(const Kernel& kernel, bool idle);

}  // namespace sim
