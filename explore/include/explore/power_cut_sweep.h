// The power-cut sweep: a scenario run again and again with the power cut
// inside each disk write it makes, at each byte of it; after each cut the
// board powers on on the same disk, and the log must hold every record that
// was whole before the cut, intact, and nothing else but whole records.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "scenario/runner.h"

namespace scenario {

struct SweepFigures {
  std::int64_t writes = 0;      // in the run without a cut
  std::int64_t cut_points = 0;  // runs with a cut
  std::int64_t records_lost = 0;
  std::int64_t breaks = 0;  // cut points where an invariant did not hold
};

// Prints the figures and the first breaks to out, its progress to err, and
// to junit (unless empty) a testcase for each cut point that broke. Exit
// code: 0 when no record was lost and every invariant held, 1 otherwise, 2
// for an invalid file, a run that could not be set up or a report that
// could not be written.
int SweepPowerCuts(const std::string& file, const RunSettings& settings,
                   const MainRoutine& main_routine, std::ostream& out, std::ostream& err,
                   SweepFigures* figures = nullptr, const std::string& junit = "");

}  // namespace scenario
