// Runs scenarios against a fresh simulated board each, headless, in virtual
// time: every step is taken once the machine has settled, and the first
// expectation that does not hold ends the run with a report.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/common_options.h"
#include "journal/journal.h"
#include "scenario/scenario.h"
#include "sim/disk.h"
#include "sim/machine.h"
#include "sim/time.h"
#include "trace/tracer.h"

namespace scenario {

using MainRoutine = std::function<int()>;

// What an explorer watches in a run, besides its expectations.
class RunWatch {
 public:
  virtual ~RunWatch() = default;
  // Once the disk's files are written, before power-on.
  virtual void DiskReady(sim::Disk&) {}
  // Right before the board starts, its kernel there to be traced; and once
  // Run is over, whichever way it ended, right before the board goes.
  virtual void Starting(sim::Machine&) {}
  virtual void Stopping() {}
  // Before step i (from 0) is taken, and after it and whatever it set going
  // has settled.
  virtual void BeforeStep(std::size_t) {}
  virtual void AfterStep(std::size_t, sim::Machine&) {}
  // A power-on after a cut: before the new board starts, and once its
  // start-up is over or a second has gone by (answered: it was over).
  virtual void PoweringOn(std::size_t) {}
  virtual void StartedUp(std::size_t, bool, sim::Machine&) {}
  // After the last step, the run's disk still there.
  virtual void Ending() {}
};

struct Outcome;

// A run at its end (or its first failure), kept to be looked back at: its
// board still there, that board's journal and its disk at power-on.
struct RunEnd {
  sim::Machine& machine;
  const journal::Journal& journal;
  std::string power_on_disk;  // a folder
  sim::Nanos at = 0;   // the instant to show first: the failure's, or the end
  sim::Nanos end = 0;  // the last instant the journal covers
  // Set when a power cut ended the board the journal covers.
  std::string cut;
  const Outcome& outcome;
};

struct RunSettings {
  host::Speed speed{true, 1.0};
  // The disk folder to use instead of a fresh scratch folder for each run.
  // RunFiles gives each of several files a subfolder of it.
  std::optional<std::string> disk;
  // Where screenshots are written; empty: the run's disk folder. RunFiles
  // gives each of several files a subfolder of it. compare-with files are
  // found beside the scenario file.
  std::string output_dir;
  // What the recorder writes of each run; nothing when none is asked for.
  trace::Outputs trace;
  // RunFiles: how many files run at once, each board on a host thread of its
  // own; the report stays in file order.
  unsigned jobs = 1;
  // Set: the run keeps a journal, and this is called at its end with the
  // board still there; RunFiles prints the file's lines before it.
  std::function<void(const RunEnd&)> look_back;
  // RunFiles: the command's name, for the line of a failure's report that
  // says how to look at the run again; empty: no such line.
  std::string program;
  RunWatch* watch = nullptr;
  // Where scratch disk folders are made; empty: the temporary folder.
  std::string scratch_parent;
  // A fresh disk held in memory for each run instead of a scratch folder,
  // where nobody looks at it from outside (not with disk, nor with
  // look_back, whose review copies the disk's folder).
  bool disk_in_memory = false;
};

struct Failure {
  std::size_t step = 0;  // from 1; 0: before any step
  std::string kind;
  int line = 0;
  sim::Nanos time = 0;
  std::string expected;
  std::string found;
  std::string tasks;  // the task table at the failing instant
};

struct Outcome {
  std::optional<Failure> failure;
  // The run could not be set up (the disk folder, a file of the disk).
  std::string error;
  std::string statistics;  // the recorder's table, with --stats
  bool Passed() const { return !failure && error.empty(); }
};

Outcome Run(const Scenario& scenario, const RunSettings& settings, const MainRoutine& main_routine);

// "file:line: step N, kind, failed at T virtual time" and the expected and
// found lines below it.
std::string Report(const Scenario& scenario, const Failure& failure);

// One file's result for the summary and the JUnit report.
struct FileResult {
  enum class Status { kPassed, kFailed, kInvalid };
  std::string file;
  std::string name;
  Status status = Status::kPassed;
  std::string message;  // the report, or "file:line: problem"
  double wall_seconds = 0;
};

std::string JunitXml(const std::vector<FileResult>& results);

// The folder name of each of several scenario files within a shared disk or
// output folder: the file's stem, with "-2", "-3", ... for a stem taken.
std::vector<std::string> RunFolderNames(const std::vector<std::string>& files);

// Runs each file in turn, prints a line per file and the reports, and writes
// the JUnit report if junit_path is not empty. Exit code: 2 if a file is
// invalid, else 1 if an expectation failed, else 0.
int RunFiles(const std::vector<std::string>& files, const RunSettings& settings,
             const MainRoutine& main_routine, const std::string& junit_path, std::ostream& out,
             std::ostream& err);

}  // namespace scenario
