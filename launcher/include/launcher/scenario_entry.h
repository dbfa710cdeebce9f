// The --scenario mode: the run settings from the command line, then the
// scenario runner on standard output and error.
#pragma once

#include "launcher/options.h"
#include "scenario/runner.h"

namespace launcher {

int RunScenarios(const Options& options, const char* program_name,
                 const scenario::MainRoutine& main_routine);

}  // namespace launcher
