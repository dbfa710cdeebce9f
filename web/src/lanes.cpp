#include "web/lanes.h"

#include <algorithm>

#include "sim/kernel.h"
#include "sim/machine.h"
#include "sim/task_table.h"

namespace web {

LaneRecorder::LaneRecorder(sim::Machine& machine) : machine_(machine) {
  kept_from_ = machine_.Now();
  Attach();
}

LaneRecorder::~LaneRecorder() { Detach(); }

void LaneRecorder::Detach() {
  if (!kernel_) return;
  // The board may have been built again since: only a kernel still holding
  // this recorder lets it go.
  sim::Kernel& kernel = machine_.Kernel();
  if (&kernel == kernel_ && kernel.Traces(this)) kernel.RemoveTraceSink(sink_id_);
  kernel_ = nullptr;
}

void LaneRecorder::Attach() {
  kernel_ = &machine_.Kernel();
  sink_id_ = kernel_->AddTraceSink(this);
}

void LaneRecorder::Follow() {
  if (!kernel_ || machine_.Kernel().Traces(this)) return;
  // A new board in the old one's place: its tasks were made by its replay,
  // unseen, so its changes cannot be told apart by task; the lanes end at
  // the instant it took over from.
  const sim::Nanos t = machine_.Now();
  while (!changes_.empty() && changes_.back().time > t) changes_.pop_back();
  while (!runs_.empty() && runs_.back().enter > t) runs_.pop_back();
  for (Run& run : runs_) {
    if (run.leave < 0 || run.leave > t) run.leave = t;
  }
  kernel_ = nullptr;
  lanes_.clear();
}

void LaneRecorder::Trim() {
  const sim::Nanos newest = machine_.Now();
  auto old = [&](sim::Nanos t) { return newest - t > kKeep; };
  while (changes_.size() > kMaxChanges || (!changes_.empty() && old(changes_.front().time))) {
    kept_from_ = std::max(kept_from_, changes_.front().time);
    changes_.pop_front();
  }
  while (runs_.size() > kMaxChanges || (!runs_.empty() && runs_.front().leave >= 0 && old(runs_.front().leave))) {
    kept_from_ = std::max(kept_from_, runs_.front().enter);
    runs_.pop_front();
  }
}

std::uint32_t LaneRecorder::WaitsFor(const char* what, const void* object, const char* object_name) {
  std::string text = what;
  if (object_name && *object_name) text += std::string(" ") + object_name;
  // An object freed and another made at its address is told by its text.
  if (const auto known = waits_of_.find(object); known != waits_of_.end() && waits_[known->second].name == text) {
    return known->second;
  }
  waits_.push_back({object, std::move(text)});
  return waits_of_[object] = static_cast<std::uint32_t>(waits_.size() - 1);
}

void LaneRecorder::TaskCreated(const void* task, const char* name, int) {
  lanes_.emplace(task, static_cast<int>(names_.size()));
  names_.emplace_back(name);
  changes_.push_back({machine_.Now(), lanes_[task], sim::TaskState::kReady, 0});
}


void LaneRecorder::TaskStateChanged(const void* task, sim::TaskState state, const sim::Waker&, const char* what,
                                    const void* object, const char* object_name) {
  if (const auto lane = lanes_.find(task); lane != lanes_.end()) {
    const std::uint32_t waits = state == sim::TaskState::kBlocked && what ? WaitsFor(what, object, object_name) : 0;
    changes_.push_back({machine_.Now(), lane->second, state, waits});
    // Trimmed now and then: the age is looked at in batches.
    if ((changes_.size() & (kTrimEvery - 1)) == 0 || changes_.size() > kMaxChanges) Trim();
  }
}







void LaneRecorder::InterruptEnter(int line) {
  runs_.push_back({machine_.Now(), -1, line});
  Trim();
}

void LaneRecorder::InterruptLeave(int line) {
  // Routines nest: the innermost open one of the line ends.
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
    if (run->line == line && run->leave < 0) {
      run->leave = machine_.Now();
      break;
    }
  }
}


nlohmann::json LaneRecorder::Json(sim::Nanos from, sim::Nanos to) const {
  using nlohmann::json;
  json tasks = json::array();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    tasks.push_back({{"number", i + 1}, {"name", names_[i]}, {"changes", json::array()}});
  }
  // Each lane starts with the state it was in at from: the last change at
  // or before it, then every change up to to.
  std::vector<const Change*> at_from(names_.size(), nullptr);
  for (const Change& c : changes_) {
    if (c.time > to) break;
    if (c.time <= from) {
      at_from[static_cast<std::size_t>(c.task)] = &c;
      continue;
    }
    json& changes = tasks[static_cast<std::size_t>(c.task)]["changes"];
    if (const Change*& first = at_from[static_cast<std::size_t>(c.task)]) {
      changes.push_back({first->time, sim::TaskStateName(first->state), waits_[first->waits].name});
      first = nullptr;
    }
    changes.push_back({c.time, sim::TaskStateName(c.state), waits_[c.waits].name});
  }
  for (std::size_t i = 0; i < at_from.size(); ++i) {
    if (const Change* c = at_from[i]) {
      tasks[i]["changes"].push_back({c->time, sim::TaskStateName(c->state), waits_[c->waits].name});
    }
  }
  json interrupts = json::object();
  for (const Run& run : runs_) {
    if (run.enter > to) break;
    if (run.leave >= 0 && run.leave < from) continue;
    interrupts[std::to_string(run.line)].push_back({run.enter, run.leave < 0 ? json(nullptr) : json(run.leave)});
  }
  json lines = json::array();
  for (auto& [line, list] : interrupts.items()) {
    lines.push_back({{"line", std::stoi(line)}, {"runs", std::move(list)}});
  }
  std::sort(lines.begin(), lines.end(), [](const json& a, const json& b) { return a["line"] < b["line"]; });
  return {{"from_ns", from},
          {"to_ns", to},
          {"kept_from_ns", kept_from_},
          {"recording", kernel_ != nullptr},
          {"tasks", std::move(tasks)},
          {"interrupts", std::move(lines)}};
}

}  // namespace web
