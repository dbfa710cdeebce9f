#include "launcher/scenario_entry.h"

#include <iostream>

#include <string_view>

#include "scenario/explore.h"
#include "scenario/power_cut_sweep.h"

namespace launcher {

int RunScenarios(const Options& options, const char* program_name,
                 const scenario::MainRoutine& main_routine) {
  scenario::RunSettings settings;
  settings.speed = options.speed.value_or(host::Speed{true, 1.0});
  // The command line has checked the folder.
  if (options.disk_given) settings.disk = options.disk;
  // The runs change folder; the recordings go where they were named from
  // here, or within --out.
  Options resolved = options;
  std::string error;
  if (!resolved.ResolvePaths(&error)) {
    std::cerr << program_name << ": " << error << "\n";
    return 2;
  }
  settings.trace.json_path = resolved.trace;
  settings.trace.vcd_path = resolved.vcd;
  settings.trace.stats = options.stats;
  settings.trace.process_name = program_name;
  settings.output_dir = options.out;
  settings.jobs = options.jobs;
  if (options.explore > 0) {
    scenario::ExploreOptions explore;
    explore.first_seed = options.first_seed;
    explore.runs = options.explore;
    if (!options.scenarios.empty()) explore.scenario_file = options.scenarios.front();
    explore.replay = options.replay;
    explore.repro = resolved.repro;
    explore.junit = resolved.junit;
    explore.program = program_name;
    // The four-task build keeps no log.
    explore.logs = std::string_view(program_name) != "boardctl4";
    return scenario::Explore(explore, settings, main_routine, std::cout, std::cerr);
  }
  if (options.power_cut_sweep) {
    return scenario::SweepPowerCuts(options.scenarios.front(), settings, main_routine, std::cout,
                                    std::cerr);
  }
  return scenario::RunFiles(options.scenarios, settings, main_routine, resolved.junit, std::cout,
                            std::cerr);
}

}  // namespace launcher
