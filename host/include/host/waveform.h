// The card's inputs over time from a waveform file, to replay a recorded
// signal: a value change dump (VCD) or a CSV of times and frequencies.
//
// In a VCD, one-bit wires drive the card by their names: "signal" the
// counter's input (a frequency from the time between its rising edges),
// "button" the push-button (a press at each rising edge), "sw0" to "sw7" or
// "switch0" to "switch7" the switches (1 = on). A file with a single one-bit
// wire drives the counter's input whatever its name; other wires are
// passed over, so the card dumps of --vcd replay their switches and button.
//
// A CSV has a line "time,frequency" per change: a duration with its unit
// (250ms) or seconds, and a frequency with its unit (100kHz) or in Hz; a
// first line that is neither is taken as the column names. # starts a
// comment line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {
class Machine;
}

namespace host {

struct WaveformChange {
  enum Kind { kSignal, kSwitch, kButton };
  sim::Nanos time = 0;  // from the waveform's start
  Kind kind = kSignal;
  int n = 0;                // kSwitch: which
  std::uint32_t value = 0;  // kSignal: Hz; kSwitch: 1 on, 0 off
  bool operator==(const WaveformChange&) const = default;
};

// In time order; changes at one instant in the order the file gives them.
using Waveform = std::vector<WaveformChange>;

// Larger files are refused, as are devices, FIFOs and folders.
constexpr std::size_t kMaxWaveformBytes = 64u << 20;
// Whatever the file, the reader holds no more than this: a longer line or
// more changes is refused. A VCD holds text, no control bytes but blanks.
struct WaveformLimits {
  std::size_t line_bytes = 64u << 10;
  std::size_t changes = 4u << 20;
};

// By the name's ending, .vcd or .csv. On failure: none, and error holds
// "file:line: problem" (or "file: problem").
std::optional<Waveform> ReadWaveform(const std::string& path, std::string* error);
std::optional<Waveform> ParseVcd(const std::string& text, const std::string& file,
                                 std::string* error, const WaveformLimits& limits = {});
std::optional<Waveform> ParseFrequencyCsv(const std::string& text, const std::string& file,
                                          std::string* error, const WaveformLimits& limits = {});

// Schedules each change on the machine's card at start plus its time.
void PlayWaveform(const Waveform& waveform, sim::Machine& machine, sim::Nanos start);

}  // namespace host
