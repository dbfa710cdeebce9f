#include "launcher/scenario_entry.h"

#include <filesystem>
#include <iostream>

#include "scenario/power_cut_sweep.h"

namespace launcher {

int RunScenarios(const Options& options, const char* program_name,
                 const scenario::MainRoutine& main_routine) {
  scenario::RunSettings settings;
  settings.speed = options.speed.value_or(host::Speed{true, 1.0});
  // The command line has checked the folder.
  if (options.disk_given) settings.disk = options.disk;
  // The runs change folder; the recordings go where they were named from here.
  for (auto [path, option] : {std::pair{&settings.trace.json_path, &options.trace},
                              std::pair{&settings.trace.vcd_path, &options.vcd}}) {
    if (!option->empty()) *path = std::filesystem::absolute(*option).string();
  }
  settings.trace.stats = options.stats;
  settings.trace.process_name = program_name;
  if (options.power_cut_sweep) {
    return scenario::SweepPowerCuts(options.scenarios.front(), settings, main_routine, std::cout,
                                    std::cerr);
  }
  return scenario::RunFiles(options.scenarios, settings, main_routine, options.junit, std::cout,
                            std::cerr);
}

}  // namespace launcher
