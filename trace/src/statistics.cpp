/*
 * Adds up per-task and per-object figures as slices and levels arrive, and renders them as a
 * fixed-width text table. Slice, Cpu and Level each file into a vector slot chosen by the track's
 * own index and grow the vector when needed, so tracks may turn up in any order. Text only reads
 * these totals; names, priorities and row order come from the caller's lists.
 */
#include "statistics.h"

#include <algorithm>
#include <cstdio>

namespace trace {

namespace {

// Output past 159 characters is cut, newline included. The two-line heading in Text already takes
// about 150, so there is little room to lengthen it.
std::string Format(const char* format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

double Millis(sim::Nanos t) { return static_cast<double>(t) / 1e6; }

const char* KindName(ObjectTrack::Kind kind) {
  switch (kind) {
    case ObjectTrack::Kind::kSemaphore: return "semaphore";
    case ObjectTrack::Kind::kLock: return "lock";
    case ObjectTrack::Kind::kKeys: return "key semaphore";
    case ObjectTrack::Kind::kMailbox: return "mailbox";
  }
  // With no default case above, a compiler can warn when a new kind is left out; only a value
  // outside the enum gets here.
  return "";
}

// What an object holds at a level: a lock is held while its level is 0.
int Held(const ObjectTrack& object) {
  return object.kind == ObjectTrack::Kind::kLock ? 1 - object.level : object.level;
}

}  // namespace

const char* SituationName(Situation situation) {
  switch (situation) {
    case Situation::kMailboxFull: return "mailbox full, a sender waiting";
    case Situation::kLockContended: return "resource semaphore contended";
    case Situation::kPriorityLent: return "priority inherited";
    case Situation::kPressesQueued: return "button presses queued (count 2+)";
    case Situation::kKeyLost: return "key lost, keyboard buffer full";
  }
  return "";
}

void Statistics::Slice(const TaskSlice& slice) {
  const auto index = static_cast<std::size_t>(slice.task->index);
  // A first slice for index 3 makes four entries, with 0 to 2 zeroed. The reference below is taken
  // after this because resizing can move the entries.
  if (tasks_.size() <= index) tasks_.resize(index + 1);
  PerTask& t = tasks_[index];
  const sim::Nanos span = slice.end.time - slice.begin.time;
  switch (slice.state) {
    case sim::TaskState::kRunning:
      // Running adds no time here: CPU time arrives through Cpu, and a slice marked resumed is not
      // counted as another run.
      if (!slice.resumed) ++t.runs;
      break;
    case sim::TaskState::kReady: {
      t.ready += span;
      const std::uint64_t steps = slice.end.step - slice.begin.step;
      // Program code takes no virtual time, so waits of equal length, even 0 ns, are common and
      // the step count breaks the tie. From the initial zeros, a 0 ns wait over 3 steps is still
      // recorded, since 3 is more than 0.
      if (span > t.longest_ready || (span == t.longest_ready && steps > t.longest_ready_steps)) {
        t.longest_ready = span;
        t.longest_ready_steps = steps;
      }
      break;
    }
    case sim::TaskState::kBlocked:
    case sim::TaskState::kDelayed:
      t.blocked += span;
      break;
    case sim::TaskState::kEnded:
      break;
  }
}

void Statistics::Cpu(int task_index, std::int64_t nanos) {
  const auto index = static_cast<std::size_t>(task_index);
  if (tasks_.size() <= index) tasks_.resize(index + 1);
  tasks_[index].cpu += nanos;
}

void Statistics::Level(const ObjectTrack& object) {
  const auto index = static_cast<std::size_t>(object.index);
  if (objects_.size() <= index) objects_.resize(index + 1);
  PerObject& o = objects_[index];
  o.seen = true;
  // These are peaks, not sums, so reporting an unchanged level again does no harm: levels 2, 5, 3
  // leave 5.
  o.most_held = std::max(o.most_held, Held(object));
  o.most_waiting = std::max(o.most_waiting, object.waiting);
}

std::string Statistics::Text(const std::vector<const TaskTrack*>& tasks,
                             const std::vector<const ObjectTrack*>& objects) const {
  std::string text = Format(
      "Tasks, over %.3f s of virtual time (code takes none: cpu is the host's time in each\n"
      "task's code, kernel calls included; a step is one kernel event)\n",
      static_cast<double>(recorded_) / 1e9);
  text += Format("%-16s %4s %12s %12s %14s %8s  %s\n", "task", "prio", "cpu ms", "ready ms",
                 "blocked ms", "runs", "longest ready to running");
  for (const TaskTrack* task : tasks) {
    const auto index = static_cast<std::size_t>(task->index);
    // A listed task may have reported nothing and lie past the end of the vector; it then prints
    // as zeros.
    const PerTask t = index < tasks_.size() ? tasks_[index] : PerTask{};
    text += Format("%-16s %4d %12.3f %12.3f %14.3f %8llu  %.3f ms, %llu steps\n",
                   task->name.c_str(), task->base_priority, Millis(t.cpu), Millis(t.ready),
                   Millis(t.blocked), static_cast<unsigned long long>(t.runs),
                   Millis(t.longest_ready),
                   static_cast<unsigned long long>(t.longest_ready_steps));
  }
  text += Format("\n%-16s %-14s %12s %12s\n", "kernel object", "kind", "most held",
                 "most waiting");
  for (const ObjectTrack* object : objects) {
    const auto index = static_cast<std::size_t>(object->index);
    const PerObject o = index < objects_.size() ? objects_[index] : PerObject{};
    std::string held = std::to_string(o.most_held);
    if (object->kind == ObjectTrack::Kind::kMailbox)
      held += " of " + std::to_string(object->capacity);
    text += Format("%-16s %-14s %12s %12d\n", object->name.c_str(), KindName(object->kind),
                   held.c_str(), o.most_waiting);
  }
  text += Format("\n%-34s %10s\n", "kernel situation", "times");
  // A new Situation needs kSituations raised with it, as that constant bounds this loop and sizes
  // the array that Saw indexes.
  for (int i = 0; i < kSituations; ++i) {
    text += Format("%-34s %10llu\n", SituationName(static_cast<Situation>(i)),
                   static_cast<unsigned long long>(situations_[i]));
  }
  return text;
}

}  // namespace trace
