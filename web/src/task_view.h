// The kernel's tasks and objects for GET /api/tasks and the page's tasks
// view: what sim::TaskTable and sim::KernelObjectsTable print, as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/task_table.h"
#include "sim/time.h"

namespace web {

// The live board's (read on the simulation's thread) or one under review.
nlohmann::json TasksJson(const sim::KernelTables& kernel, sim::Nanos now);

}  // namespace web
