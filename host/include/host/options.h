// The host's own command line. The program on the board reads none of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/time.h"

namespace sim {
struct MachineConfig;
}

namespace host {

struct ProgramInfo {
  const char* name;
  const char* version;
};

// How virtual time relates to the wall clock.
struct Speed {
  bool fast = false;   // jump from event to event
  double ratio = 1.0;  // otherwise: virtual seconds per wall second
  bool operator==(const Speed&) const = default;
};

// Where the front panel in the browser listens.
struct WebAddress {
  std::string host;  // a name or an address, IPv6 without brackets
  int port = 0;      // 0: any free port
  bool operator==(const WebAddress&) const = default;
};

struct ClockTime {
  int year, month, day, hour, minute, second;
  bool operator==(const ClockTime&) const = default;
};

struct Options {
  std::optional<Speed> speed;
  std::optional<sim::Nanos> stop_at;
  std::string disk = ".";
  std::optional<ClockTime> clock;
  bool headless = false;
  std::string screen_dump;
  // The card at power-on: switch n on when bit n is set; the signal in Hz.
  std::uint8_t switches_on = 0;
  std::uint32_t signal_hz = 100000;
  // Scenario runs and the session recording (scenario/).
  std::vector<std::string> scenarios;
  std::string junit;
  std::string record;
  bool disk_given = false;
  // The front panel in the browser (web/).
  std::optional<WebAddress> web;
  std::vector<std::string> web_allow_hosts;  // more names it answers to in Host
  // Recordings of the run (trace/): timeline, card waveforms, statistics.
  std::string trace;
  std::string vcd;
  bool stats = false;

  // Fast for a headless run, real time in the terminal, unless --speed says.
  Speed EffectiveSpeed() const;
  // File options that name host paths: made absolute before the change into
  // the disk folder.
  std::vector<std::string*> PathOptions();
};

// What the caller does after parsing: run, or exit with the code, having
// printed out (stdout) and err (stderr).
struct ParseOutcome {
  bool run = false;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// args excludes the program name.
ParseOutcome ParseOptions(const ProgramInfo& program,
                          const std::vector<std::string>& args,
                          Options* options);

// "10s", "250ms", "1.5min": a number and a unit (us, ms, s, min, h).
std::optional<sim::Nanos> ParseDuration(std::string_view text);
// "realtime", "fast", or a ratio > 0 such as "2" or "0.5".
std::optional<Speed> ParseSpeed(std::string_view text);
// "[ADDR:]PORT": "8080", "0.0.0.0:8080", "[::1]:8080"; loopback by default.
std::optional<WebAddress> ParseWebAddress(std::string_view text);
// "YYYY-MM-DD HH:MM:SS", a real date from 1980 to 2099.
std::optional<ClockTime> ParseClock(std::string_view text);

ClockTime HostLocalTimeNow();
void ApplyClock(const ClockTime& clock, sim::MachineConfig* config);

// Makes the path options absolute, checks the disk folder and changes into
// it. On failure: false and one line for the user.
bool EnterDisk(Options* options, std::string* error);

}  // namespace host
