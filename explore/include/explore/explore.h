// Seeded exploration: many runs of a scenario, or of a random operator at
// the board, each with timing jitter, button bounce, power cuts and disk
// faults drawn from its seed; after each run the log, the start-ups and the
// kernel are checked, and a failing run is shrunk to a small scenario that
// fails the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "scenario/runner.h"
#include "scenario/scenario.h"

namespace scenario {

// A scenario for one run: each step with the YAML it is written as, and
// the step of the scenario it came from (none: drawn from the seed).
struct ExploreStep {
  Step step;
  std::string yaml;  // "type: \"l\\r\"", one line
  std::optional<std::size_t> origin;
};

struct Drawn {
  std::int64_t inputs = 0;  // keys, presses, switch and signal changes
  std::int64_t delays = 0;  // inputs moved by a jitter
  std::int64_t bounces = 0;
  std::int64_t signal_jitters = 0;
  std::int64_t power_cuts = 0;  // at an instant
  std::int64_t write_cuts = 0;  // inside a disk write
  std::int64_t disk_faults = 0;
};

struct ExploreRun {
  std::uint64_t seed = 0;
  Scenario scenario;  // its steps are those of steps, in order
  std::vector<ExploreStep> steps;
  // The header the reproducer is written with: name, board, disk.
  std::string header;
  Drawn drawn;
};

// What a scenario's plain run shows about its steps, for the cuts drawn
// into it: which steps write to the disk, and where the program ends.
struct BaseFacts {
  std::vector<std::int64_t> writes;  // per step
  std::vector<bool> off;             // per step: the board off after it
};

// The random operator: the program's commands, valid and not, the panel's
// button, switches and signal, and waits, for about `length` of virtual
// time. logs: the program appends a record for each accepted command.
// facts: what the steps are known to do.
ExploreRun RandomOperator(std::uint64_t seed, sim::Nanos length, bool logs, BaseFacts* facts);
// A parsed scenario's steps, each as it is written, and its file's other
// keys as the header. A file yaml-cpp cannot read again gives an error.
std::optional<ExploreRun> FromFile(const Scenario& scenario, std::string* error);
BaseFacts FactsOf(const ExploreRun& base, const RunSettings& settings,
                  const MainRoutine& main_routine, std::string* error);
// The base with the seed's perturbations. The base's expectations hold up
// to the first perturbation; from there on the run's inputs or its disk
// differ, and they are left out.
ExploreRun Perturb(const ExploreRun& base, const BaseFacts& facts, std::uint64_t seed);

// An invariant that did not hold.
struct Break {
  // "record-lost", "record-overwritten", "partial-record", "no-answer",
  // "fatal", "deadlock", "expectation", "disk-disagrees".
  std::string invariant;
  std::string detail;
  std::size_t step = 0;                 // from 1; the step in or after which
  std::optional<std::size_t> origin;    // expectation: the base's step
  std::optional<ExploreStep> expectation;  // what the reproducer ends with
  // What broke within the invariant: the model's side that disagrees
  // ("leds", "log", "window  Main: "); for an expectation, what it expected
  // and found.
  std::string kind;
  std::optional<ExploreStep> mark;  // put before the failing step, for an expectation since it
  bool SameAs(const Break& other) const {
    return invariant == other.invariant && origin == other.origin && kind == other.kind;
  }
  // Whether the plain scenario runner fails on the reproducer as well.
  bool RunnerSees() const {
    return expectation || invariant == "expectation" || invariant == "fatal" || invariant == "deadlock";
  }
};

struct Checked {
  std::string error;           // the run could not be set up
  std::optional<Break> broke;  // the first invariant that did not hold
  bool applied = true;         // false: a drawn cut found the board off or on
};

// also: a watch told of the run beside the explorer's own.
Checked Check(const ExploreRun& run, const RunSettings& settings, const MainRoutine& main_routine,
              RunWatch* also = nullptr);

// The fewest steps, then the shortest waits and fewest presses, that still
// break the same invariant; at most `budget` runs.
ExploreRun Shrink(const ExploreRun& run, const Break& broke, const RunSettings& settings,
                  const MainRoutine& main_routine, int budget = 2000);

// The scenario file: the run's steps up to the break, and the expectation
// that fails there when the plain runner replays it.
std::string ReproYaml(const ExploreRun& run, const Break& broke);

struct ExploreOptions {
  std::uint64_t first_seed = 1;
  std::uint64_t runs = 1;
  std::string scenario_file;  // none: the random operator
  bool replay = false;        // the file as written, no perturbation
  std::string repro;          // a failure's reproducer; empty: the default place
  std::string junit;
  std::string program;        // the name that reports and the default place use
  bool logs = true;           // the program keeps the event log
  // Failures shrunk and written; the rest are counted and listed.
  std::uint64_t max_failures = 10;
  // Of the seeds, this shard runs those with seed % shard_count == shard_index.
  std::uint64_t shard_index = 0, shard_count = 1;
  sim::Nanos length = 10 * sim::kSecond;
  // Guided: runs that reach something new are kept in the first folder and
  // new runs derived from them; the other folders are merged into it.
  std::vector<std::string> corpus;
};

struct ExploreFigures {
  std::uint64_t runs = 0, failed = 0, not_applied = 0;
  Drawn drawn;
};

// Where the runs' scratch disks go: thousands of small disks, in memory
// where the host has a folder for it (/dev/shm), unless TMPDIR says where.
std::string ScratchParent();

// Exit code: 0 when every run held, 1 when one failed, 2 for a bad file or a
// run that could not be set up.
int Explore(const ExploreOptions& options, const RunSettings& settings,
            const MainRoutine& main_routine, std::ostream& out, std::ostream& err,
            ExploreFigures* figures = nullptr);

}  // namespace scenario
