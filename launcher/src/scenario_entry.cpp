#include "launcher/scenario_entry.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/printable.h"
#include "host/run_loop.h"
#include "host/signals.h"
#include "explore/explore.h"
#include "explore/power_cut_sweep.h"
#include "journal/review_session.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "virtual_time.h"
#include "web/lanes.h"
#include "web/web_panel.h"

namespace launcher {

namespace {

// What the panel shows of a run that is over, taken as it ran: the task
// lanes of its first board, and the instant each of the scenario's steps was
// over, for stepping by steps.
class StepTimes final : public scenario::RunWatch {
 public:
  void Starting(sim::Machine& machine) override {
    if (!lanes_) lanes_.emplace(machine);
  }
  // The journal, and so the review, covers the first board only.
  void PoweringOn(std::size_t) override {
    if (lanes_) lanes_->Detach();
  }
  // The panel has closed by then; the recorder goes before the board.
  void Stopping() override { lanes_.reset(); }
  web::LaneRecorder* Lanes() { return lanes_ ? &*lanes_ : nullptr; }

  void AfterStep(std::size_t step, sim::Machine& machine) override {
    if (step >= times_.size()) times_.resize(step + 1, -1);
    times_[step] = machine.Now();
  }
  std::vector<web::ReviewSource::Step> Steps(const std::string& file, sim::Nanos end) const {
    std::vector<web::ReviewSource::Step> steps;
    const scenario::ParseResult parsed = scenario::ParseFile(file);
    if (!parsed.scenario) return steps;
    for (std::size_t i = 0; i < times_.size() && i < parsed.scenario->steps.size(); ++i) {
      // Steps on a board after the journal's cut are not in its review.
      if (times_[i] < 0 || times_[i] > end) break;
      const scenario::Step& step = parsed.scenario->steps[i];
      steps.push_back({times_[i], step.line, step.kind});
    }
    return steps;
  }

 private:
  std::vector<sim::Nanos> times_;
  std::optional<web::LaneRecorder> lanes_;
};

// "FILE:LINE failed: expected ..., found ...", on one line.
std::string FailureLine(const std::string& file, const scenario::Failure& failure) {
  auto flat = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  return file + ":" + std::to_string(failure.line) + " failed: expected " + flat(failure.expected) + ", found " +
         flat(failure.found);
}

// The run's end in the browser, its board held, until a signal ends it;
// false when the panel cannot open.
bool LookBack(const Options& options, const char* program_name, const scenario::MainRoutine& main_routine,
              const scenario::RunEnd& ending, StepTimes& step_times) {
  host::SignalWatcher signals({SIGINT, SIGTERM, SIGHUP});
  host::PollWaiter waiter;
  host::RunLoop loop(ending.machine, host::Speed{}, waiter);
  loop.WatchSignals(signals.fd(), [&] { return signals.Take(); });
  // The board is never live again.
  loop.SetPaused(true);
  journal::ReviewSession::LiveBoard over;
  over.take_over_refused = "the scenario's run is over: it cannot go on from an earlier instant";
  journal::ReviewSession review(ending.journal, ending.power_on_disk, main_routine, std::move(over));
  std::string error;
  std::unique_ptr<web::WebPanel> panel;
  if (review.Hold(ending.at, ending.end, ending.cut, &error)) {
    web::ReviewSource source(&review);
    source.steps = step_times.Steps(options.scenarios.front(), ending.end);
    source.lanes = step_times.Lanes();
    if (const auto& failure = ending.outcome.failure) {
      source.failure = web::ReviewSource::Failure{std::min(failure->time, ending.end),
                                                  FailureLine(options.scenarios.front(), *failure)};
    }
    panel = web::WebPanel::Open(*options.web, options.web_allow_hosts, ending.machine, loop, &error, source);
  }
  if (!panel) {
    std::cerr << program_name << ": " << host::Printable(error) << "\n";
    return false;
  }
  std::string said = std::string(program_name) + ": front panel at " + panel->Url() +
                     ", the run looked back at from " + VirtualTime(ending.at) +
                     // A failure after the cut is shown at the cut.
                     (ending.outcome.failure && ending.outcome.failure->time <= ending.end ? ", its failure"
                      : !ending.cut.empty()                                                 ? ", the power cut"
                                                                                            : ", its end") +
                     "; Ctrl-C ends it\n";
  if (!ending.cut.empty()) said += std::string(program_name) + ": " + ending.cut + "\n";
  std::cerr << said << std::flush;
  loop.Run();
  return true;
}

// A test runner that shares out shards asks for this file as a sign that
// the program knows them.
void TouchShardStatusFile() {
  const char* path = std::getenv("GTEST_SHARD_STATUS_FILE");
  if (!path || !*path) return;
  std::ofstream touched(path, std::ios::app);
  if (!touched) std::cerr << "GTEST_SHARD_STATUS_FILE " << host::Printable(path) << ": cannot be written\n";
}

}  // namespace

int RunScenarios(const Options& options, const char* program_name,
                 const scenario::MainRoutine& main_routine) {
  scenario::RunSettings settings;
  settings.speed = options.speed.value_or(host::Speed{true, 1.0});
  // The command line has checked the folder.
  if (options.disk_given) settings.disk = options.disk;
  // Nobody sees the board's files but the run's own steps, so they need not
  // touch the host's; the runner keeps a folder where one is looked at.
  settings.disk_in_memory = true;
  // The runs change folder; the recordings go where they were named from
  // here, or within --out.
  Options resolved = options;
  std::string error;
  if (!resolved.ResolvePaths(&error)) {
    std::cerr << program_name << ": " << host::Printable(error) << "\n";
    return 2;
  }
  settings.trace.json_path = resolved.trace;
  settings.trace.vcd_path = resolved.vcd;
  settings.trace.stats = options.stats;
  settings.trace.process_name = program_name;
  settings.output_dir = options.out;
  settings.jobs = options.jobs;
  settings.program = program_name;
  bool panel_failed = false;
  StepTimes step_times;
  if (options.web) {
    settings.watch = &step_times;
    settings.look_back = [&](const scenario::RunEnd& ending) {
      panel_failed = !LookBack(options, program_name, main_routine, ending, step_times);
    };
  }
  if (options.explore > 0 || !options.power_cut_sweep) TouchShardStatusFile();
  if (options.explore > 0) {
    scenario::ExploreOptions explore;
    explore.first_seed = options.first_seed;
    explore.runs = options.explore;
    if (!options.scenarios.empty()) explore.scenario_file = options.scenarios.front();
    explore.replay = options.replay;
    explore.repro = resolved.repro;
    explore.junit = resolved.junit;
    explore.program = program_name;
    explore.corpus = options.corpus;
    // Only the five-task program (and its counting test build) keeps the
    // event log; the four-task one and a kit's own programs leave the file
    // alone, so the explorer draws no logs for them and holds them to that.
    explore.logs = std::string_view(program_name) == "boardctl" ||
                   std::string_view(program_name) == "counting_boardctl";
    explore.max_failures = options.max_failures;
    explore.shard_index = options.shard_index;
    explore.shard_count = options.shard_count;
    return scenario::Explore(explore, settings, main_routine, std::cout, std::cerr);
  }
  if (options.power_cut_sweep) {
    return scenario::SweepPowerCuts(options.scenarios.front(), settings, main_routine, std::cout,
                                    std::cerr, nullptr, resolved.junit);
  }
  // This shard's files: the shard index's, and every count-th after it.
  std::vector<std::string> files;
  for (std::size_t k = options.shard_index; k < options.scenarios.size(); k += options.shard_count) {
    files.push_back(options.scenarios[k]);
  }
  const int code = scenario::RunFiles(files, settings, main_routine, resolved.junit, std::cout, std::cerr);
  return panel_failed ? 2 : code;
}

}  // namespace launcher
