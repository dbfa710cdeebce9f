// A task's state, one type for the kernel, its views and its recorders.
#pragma once

namespace sim {

enum class TaskState { kReady, kRunning, kBlocked, kDelayed, kEnded };

}  // namespace sim
