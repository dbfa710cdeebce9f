// The program's command line, for every front end. The program on the board
// reads none of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common_options.h"
#include "launcher/program_info.h"
#include "sim/time.h"
#include "web/web_panel.h"

namespace launcher {

struct Options {
  std::optional<host::Speed> speed;
  std::optional<sim::Nanos> stop_at;
  std::string disk = ".";
  std::optional<host::ClockTime> clock;
  bool headless = false;
  std::string screen_dump;
  // The card at power-on: switch n on when bit n is set; the signal in Hz.
  std::uint8_t switches_on = 0;
  std::uint32_t signal_hz = 100000;
  // A waveform file for the card's inputs from power-on (host/waveform.h).
  std::string signal_file;
  // Scenario runs and the session recording (scenario/).
  std::vector<std::string> scenarios;
  std::string junit;
  std::string record;
  bool power_cut_sweep = false;  // with one --scenario file
  // Seeded exploration: runs seeds first_seed to first_seed + explore - 1,
  // of one --scenario file or of the random operator.
  std::uint64_t explore = 0;
  std::uint64_t first_seed = 1;
  bool replay = false;  // the file as written
  std::string repro;
  std::uint64_t max_failures = 10;  // shrunk and written
  // This run's part of the seeds or files: shard_index of shard_count, from
  // --shard or else the test runner's GTEST_SHARD_INDEX and
  // GTEST_TOTAL_SHARDS.
  std::uint64_t shard_index = 0, shard_count = 1;
  std::vector<std::string> corpus;  // --explore: guided, kept in the first folder
  bool force = false;  // --record may replace a file
  bool disk_given = false;
  unsigned jobs = 1;
  // Where what the run writes goes: screenshots, and the relative names of
  // the recordings, reports and dumps.
  std::string out;
  // The front panel in the browser (web/).
  std::optional<web::WebAddress> web;
  std::vector<std::string> web_allow_hosts;  // more names it answers to in Host
  // Recordings of the run (trace/): timeline, card waveforms, statistics.
  std::string trace;
  std::string vcd;
  bool stats = false;
  // What they record: from, until (virtual times); unset, the whole run.
  std::optional<sim::Nanos> trace_from;
  std::optional<sim::Nanos> trace_until;

  // Fast for a headless run that --stop-at bounds, else real time, unless
  // --speed says.
  host::Speed EffectiveSpeed() const;
  // File options that name host paths: made absolute before the change into
  // the disk folder, relative ones within --out when it is given.
  std::vector<std::string*> PathOptions();
  // Makes them so. On failure (a folder that does not exist, a recording
  // that would replace a file without --force): false and one line.
  bool ResolvePaths(std::string* error);
};

// What the caller does after parsing: run, or exit with the code, having
// printed out (stdout) and err (stderr).
struct ParseOutcome {
  bool run = false;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The line under a bad option's message.
std::string HelpHint(const char* program_name);

// "I/N": shard I of N, I from 0 to N-1.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseShard(const std::string& text);

// args excludes the program name.
ParseOutcome ParseOptions(const ProgramInfo& program,
                          const std::vector<std::string>& args,
                          Options* options);

// Makes the path options absolute, checks the disk folder and changes into
// it. On failure: false and one line for the user.
bool EnterDisk(Options* options, std::string* error);

}  // namespace launcher
