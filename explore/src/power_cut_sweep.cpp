/*
 * Runs a scenario once uncut to collect its disk writes, then once more for each byte position in
 * those writes with the power cut there. After each cut run it compares the log left behind with
 * the records that were whole at the cut. The uncut run has to come first and pass, since its list
 * of writes sets the cut points and the log contents expected at each. Broken rules are counted,
 * the first few printed, and all of them gathered for the optional JUnit report. An error in a run
 * ends the sweep at once.
 */
#include "explore/power_cut_sweep.h"

#include <ostream>
#include <sstream>
#include <vector>

#include "host/files.h"
#include "progress.h"
#include "scenario/cut_run.h"
#include "scenario/log_records.h"
#include "scenario/text.h"

namespace scenario {

namespace {

constexpr const char* kLogFile = "logfil.txt";
// Limits the printed lines alone; the count and the JUnit results still take in each break.
constexpr std::int64_t kBreaksShown = 10;

// Leading records of expected that stand, byte for byte, at the start of
// found.
std::size_t Kept(const std::string& expected, const std::vector<std::size_t>& ends,
                 const std::string& found) {
  std::size_t kept = 0;
  for (std::size_t end : ends) {
    // The size test keeps a shorter log from matching. Each comparison starts at byte 0, so one
    // changed byte ends the count for that record and those after it: with ends 40 and 85, a found
    // log of 60 matching bytes keeps 1.
    if (found.size() < end || found.compare(0, end, expected, 0, end) != 0) break;
    ++kept;
  }
  return kept;
}

}  // namespace

// Returns 0 when each cut point held, 1 when the scenario fails uncut or a cut broke something,
// and 2 when the sweep could not be done or its report not written.
int SweepPowerCuts(const std::string& file, const RunSettings& given,
                   const MainRoutine& main_routine, std::ostream& out, std::ostream& err,
                   SweepFigures* figures, const std::string& junit) {
  // Hundreds of short runs on disks nobody looks at.
  RunSettings settings = given;
  settings.disk_in_memory = true;
  SweepFigures local;
  SweepFigures& f = figures ? *figures : local;
  // The report before the work, which would be lost with it.
  if (std::string problem; !junit.empty() && !host::CanWriteRegularFile(junit, &problem)) {
    err << "power-cut sweep: the JUnit report " << Quote(junit) << " " << problem << "\n";
    return 2;
  }
  std::vector<FileResult> results;
  // True also when no report was asked for, so callers need no test of their own.
  auto write_junit = [&] {
    std::string problem;
    if (junit.empty() || host::WriteRegularFile(junit, JunitXml(results), &problem, true)) return true;
    err << "power-cut sweep: the JUnit report " << Quote(junit) << " " << problem << "\n";
    return false;
  };
  const ParseResult parsed = ParseFile(file);
  if (!parsed.scenario) {
    err << Printable(parsed.error) << "\n";
    return 2;
  }
  for (const std::string& warning : parsed.warnings) err << Printable(warning) << "\n";
  const Scenario& scenario = *parsed.scenario;
  for (const Step& step : scenario.steps) {
    if (std::holds_alternative<step::PowerCut>(step.action) || std::holds_alternative<step::PowerOn>(step.action)) {
      err << Printable(scenario.file) << ":" << step.line << ": " << step.kind
          << ": the sweep makes the power cuts; a scenario for it has none of its own\n";
      return 2;
    }
  }
  std::vector<WriteSeen> writes;
  const CutRun clean = RunWithCut(scenario, settings, main_routine, std::nullopt, &writes);
  if (!clean.error.empty()) {
    err << Printable(scenario.file + ": " + clean.error) << "\n";
    return 2;
  }
  if (clean.failure) {
    err << "the scenario fails without a power cut:\n" << Printable(Report(scenario, *clean.failure));
    FileResult r;
    r.file = scenario.file;
    r.name = "without a power cut";
    r.status = FileResult::Status::kFailed;
    r.message = Report(scenario, *clean.failure);
    results.push_back(std::move(r));
    return write_junit() ? 1 : 2;
  }
  bool bad_without_cut = false;
  // A scenario that writes logfil.bad even without a cut must not have that file held against its
  // cut runs.
  for (const WriteSeen& w : writes) bad_without_cut |= w.name == "logfil.bad";
  f.writes = static_cast<std::int64_t>(writes.size());

  // One cut point per byte: a write of 20 bytes is cut after 0 to 19 of them, and an empty write
  // adds none.
  std::uint64_t total = 0;
  for (const WriteSeen& w : writes) total += w.bytes.size();
  Progress progress(err, total, "power-cut sweep", "cut points");
  std::int64_t shown = 0;
  auto broke = [&](const CutPoint& at, const std::string& what) {
    ++f.breaks;
    const std::string where =
        "cut in write " + std::to_string(at.write) + " after " + std::to_string(at.keep) + " of its bytes";
    if (shown++ < kBreaksShown) {
      progress.Done();
      out << "  " << where << ": " << what << "\n";
    }
    FileResult r;
    r.file = scenario.file;
    r.name = where;
    r.status = FileResult::Status::kFailed;
    r.message = what;
    results.push_back(std::move(r));
  };
  for (std::size_t k = 0; k < writes.size(); ++k) {
    const WriteSeen& w = writes[k];
    for (std::size_t keep = 0; keep < w.bytes.size(); ++keep) {
      // Writes are numbered from 1, the bytes kept from 0.
      const CutPoint at{static_cast<std::int64_t>(k + 1), static_cast<std::int64_t>(keep)};
      ++f.cut_points;
      const CutRun run = RunWithCut(scenario, settings, main_routine, at, nullptr);
      progress.Tick(static_cast<std::uint64_t>(f.cut_points), static_cast<std::uint64_t>(f.breaks));
      if (!run.error.empty()) {
        progress.Done();
        err << Printable(scenario.file + ": " + run.error) << "\n";
        return 2;
      }
      if (!run.cut) {
        // Without a cut there is no log to judge, so the checks below are passed over.
        broke(at, run.failure ? "an expectation failed before the cut:\n" + Report(scenario, *run.failure)
                              : "the power never went");
        continue;
      }
      // The log as the cut left it: what it held before the write, and the
      // bytes of the write that got there.
      const std::string at_cut = w.log_before + (w.name == kLogFile ? w.bytes.substr(0, keep) : "");
      // A record still unfinished at the cut is not among these ends, so its loss is not counted.
      const std::vector<std::size_t> whole = RecordEnds(at_cut);
      const std::size_t kept = Kept(at_cut, whole, run.log_after);
      f.records_lost += static_cast<std::int64_t>(whole.size() - kept);
      std::vector<std::string> problems;
      if (kept < whole.size()) {
        problems.push_back(std::to_string(whole.size() - kept) + " of " + std::to_string(whole.size()) +
                           " whole records lost or changed");
      }
      if (!run.log_readable) problems.push_back("the log cannot be read");
      const std::vector<std::size_t> after = RecordEnds(run.log_after);
      // An empty log passes as 0 against 0; bytes after the last whole record, or with no whole
      // record at all, do not.
      if ((after.empty() ? 0 : after.back()) != run.log_after.size()) {
        problems.push_back("the log ends in a record that is not whole");
      }
      if (!run.answered) problems.push_back("start-up not over within a second of power-on");
      if (!run.fatal.empty()) problems.push_back(run.fatal);
      if (run.bad_file && !bad_without_cut) problems.push_back("a logfil.bad, where the cut left only an unfinished append");
      std::string what;
      // Problems are joined into one break per cut point, which keeps breaks from outnumbering cut
      // points in the subtraction for the summary result.
      for (const std::string& p : problems) what += (what.empty() ? "" : "; ") + p;
      if (!what.empty()) broke(at, what);
    }
  }
  progress.Done();
  // Counting went on past the limit: 13 breaks print ten lines and "3 more".
  if (shown > kBreaksShown) out << "  ... and " << shown - kBreaksShown << " more\n";
  out << "power-cut sweep of " << scenario.file << ": " << f.cut_points << " cut points in "
      << f.writes << " writes, " << f.records_lost << " records lost, " << f.breaks
      << " with an invariant broken\n";
  FileResult held;
  held.file = scenario.file;
  held.name = std::to_string(f.cut_points - f.breaks) + " of " + std::to_string(f.cut_points) + " cut points";
  results.insert(results.begin(), std::move(held));
  if (!write_junit()) return 2;
  return f.records_lost == 0 && f.breaks == 0 ? 0 : 1;
}

}  // namespace scenario
