// The run recorder behind --trace, --vcd and --stats: one record of what the
// kernel and the I/O card did, written as a Chrome trace event timeline, as a
// value change dump of the card, and as a table of statistics.
//
// Time is virtual time. The program's code takes none, so the kernel's steps
// at one instant are laid 1 ns apart on the timeline and in the dump, in the
// order they happened; the statistics count virtual time only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sim {
class Machine;
}

namespace trace {

struct Outputs {
  std::string json_path;  // empty: no timeline
  std::string vcd_path;   // empty: no dump
  bool stats = false;
  std::string process_name = "board";  // the timeline's process
  bool Any() const { return !json_path.empty() || !vcd_path.empty() || stats; }
  // For one of several runs: "run.json" becomes "run.NAME.json", the name's
  // characters other than letters, digits, '-' and '_' as '_'.
  Outputs ForRun(const std::string& name) const;
};

// What a timeline takes while the board idles at its tick, measured: some
// 6.7 kB a virtual second, 24 MB an hour. Busy runs write more.
constexpr std::uint64_t kTimelineBytesPerSecond = 7000;

// "950 bytes", "204 kB", "4.0 MB", "1.2 GB".
std::string FormatSize(std::uint64_t bytes);

class Recorder;

class Tracer {
 public:
  // Attach before the machine starts, so that every task is seen from its
  // creation. Records from power-on until Stop.
  Tracer(sim::Machine& machine, const Outputs& outputs);
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Creates the output files. On failure: false and one line for the user.
  bool Open(std::string* error);

  // Bound what is recorded; state is followed all along, so a later Start
  // picks every task up where it is.
  void Start();
  void Stop();
  bool Recording() const;

  // The end of the run: open slices end now, the files are completed and
  // closed. On failure: false and one line for the user. Idempotent.
  bool Finish(std::string* error);

  // The statistics table of the recorded time; empty unless stats were asked
  // for. Complete once Finish has run.
  std::string StatisticsText() const;

  // The files written and their sizes, "t.json 4.0 MB, c.vcd 204 kB", once
  // Finish has run; empty without files.
  std::string WrittenText() const;

 private:
  std::unique_ptr<Recorder> recorder_;
  Outputs outputs_;
};

}  // namespace trace
