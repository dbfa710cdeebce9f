/*
 * Turns a kernel's state into text: a table of tasks, one of semaphores and mailboxes, and a
 * report of tasks that are stuck. The tables are built from a KernelTables value, which the
 * overloads taking a Kernel fill first. The deadlock report queries the kernel itself, as it also
 * asks about held locks and outside input. Both the task table and the report word a wait through
 * WaitsFor. A task's holder is an index into the same task vector, negative for none, so tasks and
 * holders must come from one reading.
 */
#include "sim/task_table.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/kernel.h"

namespace sim {

namespace {

// The result holds at most 255 characters; snprintf cuts what is longer and still terminates it.
std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string Seconds(Nanos t) {
  return Format("%.6f s", static_cast<double>(t) / kSecond);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Empty for a task that is neither delayed nor blocked, which DeadlockReport relies on to print
// the state instead. `t` must belong to `tasks`, since its holder is looked up there.
std::string WaitsFor(const std::vector<Kernel::TaskInfo>& tasks,
                     const Kernel::TaskInfo& t) {
  if (t.state == TaskState::kDelayed) return "delay until " + Seconds(t.wake);
  if (t.state != TaskState::kBlocked) return "";
  if (t.waits_for_key) return "a key (semaphore \"keyboard\")";
  // waiting_on is "semaphore NAME" or "mailbox NAME".
  const auto space = t.waiting_on.find(' ');
  // Only the first space splits, so a name may hold spaces itself: "mailbox log out" gives
  // "mailbox" and "log out". With no space, substr takes the whole text and the name stays empty.
  const std::string what = t.waiting_on.substr(0, space);
  const std::string name =
      space == std::string::npos ? "" : t.waiting_on.substr(space + 1);
  // Index 0 is a valid holder, hence >= 0. A wait with a holder is worded as a lock, whatever kind
  // waiting_on gives.
  if (t.holder >= 0)
    return "lock " + Quoted(name) + " held by " +
           Quoted(tasks[static_cast<std::size_t>(t.holder)].name);
  return what + " " + Quoted(name);
}

std::string Names(const std::vector<std::string>& names) {
  if (names.empty()) return "-";
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + Quoted(n);
  return out;
}

}  // namespace

const char* TaskStateName(TaskState state) {
  switch (state) {
    case TaskState::kReady: return "ready";
    case TaskState::kRunning: return "running";
    case TaskState::kBlocked: return "blocked";
    case TaskState::kDelayed: return "delayed";
    case TaskState::kEnded: return "ended";
  }
  // Reached only by a value outside the enumerators; with no default label, the compiler can warn
  // of a state left out above.
  return "";
}

KernelTables ReadKernelTables(const Kernel& kernel) {
  return KernelTables{kernel.Tasks(), kernel.Semaphores(), kernel.Mailboxes(),
                      kernel.InterruptInService(), kernel.TickCount(), kernel.TickInterval()};
}

std::string TaskTable(const Kernel& kernel, Nanos now) {
  return TaskTable(ReadKernelTables(kernel), now);
}

std::string KernelObjectsTable(const Kernel& kernel) {
  return KernelObjectsTable(ReadKernelTables(kernel));
}

std::string TaskTable(const KernelTables& tables, Nanos now) {
  const std::vector<Kernel::TaskInfo>& tasks = tables.tasks;
  std::string text = "virtual time " + Seconds(now) + "\n";
  // The widest row, a task waiting for a key, fits 80 columns.
  text += Format("%3s  %-14s %-7s %-7s %14s  %s\n", "#", "task", "prio", "state",
                 "for", "waits for");
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Kernel::TaskInfo& t = tasks[i];
    const std::string prio =
        std::to_string(t.base_priority) + "/" + std::to_string(t.priority);
    // Rows count from 1 while holder indices count from 0: the task at index 0 is row 1. `now`
    // must be on the same clock as `since`, as their difference is the time spent in the state.
    text += Format("%3zu  %-14s %-7s %-7s %14s  %s\n", i + 1, t.name.c_str(),
                   prio.c_str(), TaskStateName(t.state), Seconds(now - t.since).c_str(),
                   WaitsFor(tasks, t).c_str());
  }
  // IRQ 0 is a real line, so only a negative value means that no routine is in service.
  if (const int line = tables.interrupt_in_service; line >= 0)
    text += "in service: interrupt routine of IRQ " + std::to_string(line) + "\n";
  return text;
}

std::string KernelObjectsTable(const KernelTables& tables) {
  std::string text = Format("tick %llu, every %s\n",
                            static_cast<unsigned long long>(tables.tick_count),
                            Seconds(tables.tick_interval).c_str());
  text += Format("%-16s %-9s %7s  %-16s %s\n", "semaphore", "kind", "count",
                 "owner", "waiters");
  for (const Kernel::SemaphoreInfo& s : tables.semaphores)
    text += Format("%-16s %-9s %7d  %-16s %s\n", s.name.c_str(),
                   s.lock ? "lock" : "counting", s.count,
                   s.owner.empty() ? "-" : Quoted(s.owner).c_str(),
                   Names(s.waiters).c_str());
  text += Format("%-16s %-9s %7s  %-16s %s\n", "mailbox", "slot size", "fill",
                 "getters", "putters");
  for (const Kernel::MailboxInfo& m : tables.mailboxes) {
    const std::string fill =
        std::to_string(m.fill) + "/" + std::to_string(m.slot_count);
    text += Format("%-16s %9u %7s  %-16s %s\n", m.name.c_str(), m.slot_size,
                   fill.c_str(), Names(m.getters).c_str(),
                   Names(m.putters).c_str());
  }
  return text;
}

// Returns an empty string when there is nothing to report. A cycle of locks is reported whether or
// not `idle` is set; a board stuck without one is reported only when it is.
std::string DeadlockReport(const Kernel& kernel, bool idle) {
  // Asked after every scenario step: the common answer without the tables.
  if (!idle && !kernel.AnyWaitsOnHeldLock()) return "";
  const std::vector<Kernel::TaskInfo> tasks = kernel.Tasks();
  // Follow holders from each lock waiter; a chain that comes back to a task
  // already on it is a cycle.
  std::vector<std::vector<int>> cycles;
  std::vector<bool> in_cycle(tasks.size(), false);
  for (std::size_t start = 0; start < tasks.size(); ++start) {
    std::vector<int> chain;
    int t = static_cast<int>(start);
    // Stopping at a task of a known cycle keeps each cycle from being reported again from its
    // other members or from tasks leading into it.
    while (t >= 0 && !in_cycle[static_cast<std::size_t>(t)]) {
      const auto seen = std::find(chain.begin(), chain.end(), t);
      if (seen != chain.end()) {
        // Copies from the repeated task on, leaving out the tasks that merely lead in. With
        // holders 0 to 1, 1 to 2 and 2 to 1, the chain from 0 is {0, 1, 2} and the cycle is {1,
        // 2}.
        cycles.emplace_back(seen, chain.end());
        for (int c : cycles.back()) in_cycle[static_cast<std::size_t>(c)] = true;
        break;
      }
      chain.push_back(t);
      t = tasks[static_cast<std::size_t>(t)].holder;
    }
  }
  bool any_blocked = false, any_key = false, any_running = false;
  for (const Kernel::TaskInfo& t : tasks) {
    any_blocked |= t.state == TaskState::kBlocked;
    any_key |= t.waits_for_key;
    // Delayed tasks count here too: one will wake by itself and may free the others.
    any_running |= t.state != TaskState::kBlocked && t.state != TaskState::kEnded;
  }
  // The kernel cannot see inside an interrupt routine, so while one other
  // than the keyboard driver's may run, every semaphore and mailbox counts
  // as one that outside input may free: such a board waits for input. Only a
  // cycle of locks, which no routine may release, is stuck either way.
  const bool stuck = idle && any_blocked && !any_key && !any_running &&
                     !kernel.OutsideInputMayWake();
  if (cycles.empty() && !stuck) return "";

  std::string text = "deadlock: no task can run again\n";
  for (const std::vector<int>& cycle : cycles) {
    text += "cycle of locks:";
    for (int c : cycle) {
      const Kernel::TaskInfo& t = tasks[static_cast<std::size_t>(c)];
      text.append(" ").append(Quoted(t.name)).append(" waits for ");
      text.append(WaitsFor(tasks, t)).append(";");
    }
    // A cycle has at least one task, so the last character is the semicolon just appended.
    text.back() = '\n';
  }
  text += "wait-for chains:\n";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i].state != TaskState::kBlocked) continue;
    std::string line = "  " + Quoted(tasks[i].name);
    std::vector<int> seen;
    // Walks afresh from each blocked task, so members of a cycle appear in several lines, each
    // starting at its own task.
    for (int t = static_cast<int>(i);;) {
      seen.push_back(t);
      const Kernel::TaskInfo& task = tasks[static_cast<std::size_t>(t)];
      const std::string waits = WaitsFor(tasks, task);
      line += waits.empty() ? std::string(" is ") + TaskStateName(task.state) : " waits for " + waits;
      t = task.holder;
      if (t < 0) break;
      // Without this check a cycle would never end the walk. The repeated task need not be the
      // first one, so the whole path is searched.
      if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
        line += " (a cycle)";
        break;
      }
      line += ", which";
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace sim
