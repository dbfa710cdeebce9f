#include "task_view.h"

#include <string>
#include <vector>

#include "sim/kernel.h"

namespace web {

namespace {

using Json = nlohmann::json;

// What a task waits for, or null: {"kind": "semaphore"|"mailbox", "name"}
// (a lock adds its "holder"), {"kind": "key"} or {"kind": "delay", "until_ns"}.
Json WaitsFor(const std::vector<sim::Kernel::TaskInfo>& tasks, const sim::Kernel::TaskInfo& t) {
  if (t.state == sim::TaskState::kDelayed) return {{"kind", "delay"}, {"until_ns", t.wake}};
  if (t.state != sim::TaskState::kBlocked) return nullptr;
  if (t.waits_for_key) return {{"kind", "key"}, {"name", "keyboard"}};
  // waiting_on is "semaphore NAME" or "mailbox NAME".
  const std::size_t space = t.waiting_on.find(' ');
  // "mailbox LOG" gives kind "mailbox" and name "LOG". Only the first space splits, so a name may
  // contain more; with no space the whole text is the kind.
  Json out = {{"kind", t.waiting_on.substr(0, space)},
              {"name", space == std::string::npos ? "" : t.waiting_on.substr(space + 1)}};
  // A negative holder means none, and the field is then left out, not null.
  if (t.holder >= 0) out["holder"] = tasks[static_cast<std::size_t>(t.holder)].name;
  return out;
}

}  // namespace

Json TasksJson(const sim::KernelTables& kernel, sim::Nanos now) {
  const std::vector<sim::Kernel::TaskInfo>& infos = kernel.tasks;
  Json tasks = Json::array();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const sim::Kernel::TaskInfo& t = infos[i];
    tasks.push_back({{"number", i + 1},
                     {"name", t.name},
                     {"base_priority", t.base_priority},
                     {"priority", t.priority},
                     {"state", sim::TaskStateName(t.state)},
                     {"waits_for", WaitsFor(infos, t)},
                     {"since_ns", t.since},
                     {"for_ns", now - t.since}});
  }
  Json semaphores = Json::array();
  for (const sim::Kernel::SemaphoreInfo& s : kernel.semaphores) {
    semaphores.push_back({{"name", s.name},
                          {"kind", s.lock ? "lock" : "counting"},
                          {"count", s.count},
                          {"owner", s.owner.empty() ? Json(nullptr) : Json(s.owner)},
                          {"waiters", s.waiters}});
  }
  Json mailboxes = Json::array();
  for (const sim::Kernel::MailboxInfo& m : kernel.mailboxes) {
    mailboxes.push_back({{"name", m.name},
                         {"fill", m.fill},
                         {"slots", m.slot_count},
                         {"slot_size", m.slot_size},
                         {"getters", m.getters},
                         {"putters", m.putters}});
  }
  const int line = kernel.interrupt_in_service;
  return {{"time_ns", now},
          {"interrupt_in_service", line >= 0 ? Json(line) : Json(nullptr)},
          {"tasks", std::move(tasks)},
          {"semaphores", std::move(semaphores)},
          {"mailboxes", std::move(mailboxes)},
          {"tick", {{"count", kernel.tick_count}, {"interval_ns", kernel.tick_interval}}}};
}

}  // namespace web
