// The kernel's tasks and objects for GET /api/tasks and the page's tasks
// view: what sim::TaskTable and sim::KernelObjectsTable print, as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/time.h"

namespace sim {
class Kernel;
}

namespace web {

// Simulation thread only.
nlohmann::json TasksJson(const sim::Kernel& kernel, sim::Nanos now);

}  // namespace web
