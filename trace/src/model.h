// What the recorder hands its writers: tasks, kernel objects and the spans a
// task spent in one state, each at a place on the record.
#pragma once

#include <cstdint>
#include <string>

#include "sim/time.h"
#include "sim/trace_sink.h"

namespace trace {

// A step of the record: its place on the timeline (virtual ns, kept strictly
// rising by laying the steps of one instant 1 ns apart), its virtual time and
// its number.
struct Moment {
  sim::Nanos stamp = 0;
  sim::Nanos time = 0;
  std::uint64_t step = 0;
};

// Names as JSON string literals, escaped once.
std::string JsonString(const std::string& text);

struct TaskTrack {
  int index = 0;  // creation order
  std::string name;
  std::string json_name;
  int base_priority = 0;
};

// The span a task spent in one state.
struct TaskSlice {
  const TaskTrack* task = nullptr;
  sim::TaskState state = sim::TaskState::kReady;
  // As JSON string literals: "running", "semaphore knapSwitch", ...
  const std::string* label = nullptr;
  const std::string* by = nullptr;  // ready: who readied it
  Moment begin, end;
  bool resumed = false;  // began where recording started, not with the state
};

struct ObjectTrack {
  enum class Kind { kSemaphore, kLock, kKeys, kMailbox };
  int index = 0;  // creation order
  std::string name;
  std::string json_name;
  Kind kind = Kind::kSemaphore;
  unsigned capacity = 0;  // a mailbox's slots
  int level = 0;          // count, or messages in the mailbox
  int waiting = 0;        // tasks blocked on it
  bool live = true;
};

}  // namespace trace
