// One run of a scenario for the power-cut sweep: the power goes inside one
// disk write, the steps stop there, the board powers on again on the same
// disk and gets through its start-up. What the sweep then checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/runner.h"

namespace scenario {

// A write the board asked for, and the log file as it was just before it.
struct WriteSeen {
  std::string name;
  std::string bytes;
  std::string log_before;
};

struct CutPoint {
  std::int64_t write = 0;  // from 1, counted from power-on
  std::int64_t keep = 0;
};

struct CutRun {
  std::string error;                // the run could not be set up
  std::optional<Failure> failure;   // an expectation before the cut, or none
  bool cut = false;                 // the power went where it was to
  bool answered = false;            // start-up over within a second of power-on
  std::string fatal;                // a fatal error after power-on
  std::string log_after;            // logfil.txt once start-up is over
  bool log_readable = true;
  bool bad_file = false;            // a logfil.bad after power-on
};

// With no cut, the whole scenario runs as by Run, and writes (if given) is
// told every write to the disk.
CutRun RunWithCut(const Scenario& scenario, const RunSettings& settings,
                  const MainRoutine& main_routine, std::optional<CutPoint> cut,
                  std::vector<WriteSeen>* writes);

}  // namespace scenario
