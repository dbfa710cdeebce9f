// A scenario: the board's start state, the files on its disk, and the steps
// of one scripted run, as read from a YAML file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sim/disk_faults.h"
#include "sim/io_card.h"
#include "host/common_options.h"
#include "host/waveform.h"
#include "sim/machine.h"
#include "sim/signal.h"
#include "sim/time.h"

namespace scenario {

struct DiskRecord {
  std::string text;
  // The time it was made; none: the board's clock at power-on.
  std::optional<host::ClockTime> stamp;
};

struct DiskFile {
  enum class Kind { kRecords, kText, kBytes };
  std::string name;
  int line = 0;
  Kind kind = Kind::kText;
  std::vector<DiskRecord> records;  // kRecords: the log's records
  std::string bytes;                // kText, kBytes: the content
};

namespace step {

struct Type {
  std::string bytes;
  bool burst = false;  // all keys first, then the program runs
  bool operator==(const Type&) const = default;
};
struct Key {
  std::string name;
  std::vector<std::uint8_t> press;  // set-1 codes of the keys held, first
  bool has_key = true;              // false: a key that gives no byte alone
  bool scan = false;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> release;  // their break codes, last
  bool operator==(const Key&) const = default;
};
struct Wait {
  sim::Nanos duration = 0;
  bool until = false;  // duration is the virtual time since power-on to run to
  bool operator==(const Wait&) const = default;
};
struct PressButton {
  int count = 1;
  sim::Nanos every = 20 * sim::kMillisecond;
  sim::Bounce bounce;
  bool operator==(const PressButton&) const = default;
};
struct SetSwitches {
  std::uint8_t on_mask = 0;
  bool operator==(const SetSwitches&) const = default;
};
struct SetSwitch {
  int n = 0;
  bool on = false;
  bool operator==(const SetSwitch&) const = default;
};
struct SetSignal {
  std::uint32_t hz = 0;
  std::optional<sim::Jitter> jitter;  // none: as it was
  bool operator==(const SetSignal&) const = default;
};
// Now, at a virtual instant, or inside a disk write to come.
struct PowerCut {
  enum class When { kNow, kAt, kInWrite } when = When::kNow;
  sim::Nanos at = 0;
  std::int64_t write = 0, keep = 0;
  bool operator==(const PowerCut&) const = default;
};
struct PowerOn {
  sim::Nanos after = 0;  // how long the board stays off first
  bool operator==(const PowerOn&) const = default;
};
struct DiskFault {
  std::optional<std::uint64_t> full_at;
  struct ErrorAt {
    sim::DiskOp op;
    std::int64_t k;
    bool operator==(const ErrorAt&) const = default;
  };
  std::optional<ErrorAt> error_at;
  struct ShortWrite {
    std::int64_t k, keep;
    bool operator==(const ShortWrite&) const = default;
  };
  std::optional<ShortWrite> short_write;
  bool clear = false;  // every fault armed before goes first
  bool operator==(const DiskFault&) const = default;
};
// The card's inputs from a waveform file, from this step's time on.
struct SignalFile {
  std::string file;  // as the scenario names it
  host::Waveform waveform;
  bool operator==(const SignalFile&) const = default;
};
// What expect-window and wait-window look for.
struct WindowCheck {
  std::string title;
  std::optional<std::string> contains;
  std::optional<std::string> equals;
  std::optional<std::pair<int, int>> cursor;
  bool operator==(const WindowCheck&) const = default;
};
struct ExpectWindow {
  WindowCheck check;
  bool operator==(const ExpectWindow&) const = default;
};
struct WaitWindow {
  WindowCheck check;
  sim::Nanos timeout = 10 * sim::kSecond;
  bool operator==(const WaitWindow&) const = default;
};
struct ExpectScreen {
  int row = 0, col = 0;
  std::string text;          // UTF-8, as written
  std::u32string glyphs;     // one per cell
  std::optional<int> attr;
  bool operator==(const ExpectScreen&) const = default;
};
struct ExpectLeds {
  std::uint8_t lit = 0;  // bit n: LED n lit
  bool operator==(const ExpectLeds&) const = default;
};
struct ExpectPort {
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool operator==(const ExpectPort&) const = default;
};
// expect-port-writes and expect-port-reads: every byte written to, or read
// from, one port since power-on or since a mark.
struct ExpectPortBytes {
  std::uint16_t port = 0;
  bool writes = true;
  std::vector<std::uint8_t> values;
  std::optional<std::string> since;  // a mark's name
  bool operator==(const ExpectPortBytes&) const = default;
};
// Every access to a set of ports, in order; a read's value may be left open.
struct PortAccess {
  bool write = false;
  std::uint16_t port = 0;
  std::optional<std::uint8_t> value;
  bool operator==(const PortAccess&) const = default;
};
struct ExpectPortSequence {
  std::vector<std::uint16_t> ports;
  std::vector<PortAccess> accesses;
  std::optional<std::string> since;
  bool operator==(const ExpectPortSequence&) const = default;
};
// Names the moment for later checks to look back to.
struct Mark {
  std::string name;
  bool operator==(const Mark&) const = default;
};
// What a window was written since the last step that acts on the board, or
// since a mark, as its stream of bytes.
struct OutputCheck {
  std::string title;
  std::optional<std::string> contains;
  std::optional<std::string> equals;
  std::optional<std::string> since;
  bool operator==(const OutputCheck&) const = default;
};
struct ExpectOutput {
  OutputCheck check;
  bool operator==(const ExpectOutput&) const = default;
};
struct WaitOutput {
  OutputCheck check;
  sim::Nanos timeout = 10 * sim::kSecond;
  bool operator==(const WaitOutput&) const = default;
};
struct ExpectLog {
  std::vector<std::string> texts;
  bool operator==(const ExpectLog&) const = default;
};
struct ExpectFile {
  std::string name;
  bool exists = true;
  std::optional<std::uint64_t> size;
  std::optional<std::string> bytes;
  bool operator==(const ExpectFile&) const = default;
};
struct ExpectExit {
  int code = 0;
  sim::Nanos timeout = 10 * sim::kSecond;
  bool operator==(const ExpectExit&) const = default;
};
// What the recorder (--trace, --vcd, --stats) takes in: from a trace-start
// to the next trace-stop; with no trace-start, the whole run.
struct TraceStart {
  bool operator==(const TraceStart&) const = default;
};
struct TraceStop {
  bool operator==(const TraceStop&) const = default;
};
struct Screenshot {
  std::string file;
  std::optional<std::string> compare_with;
  bool operator==(const Screenshot&) const = default;
};

}  // namespace step

using Action =
    std::variant<step::Type, step::Key, step::Wait, step::PressButton, step::SetSwitches,
                 step::SetSwitch, step::SetSignal, step::SignalFile, step::PowerCut,
                 step::PowerOn, step::DiskFault, step::ExpectWindow, step::WaitWindow,
                 step::ExpectScreen, step::ExpectLeds, step::ExpectPort,
                 step::ExpectPortBytes, step::ExpectPortSequence, step::ExpectLog,
                 step::ExpectFile, step::ExpectExit, step::Screenshot, step::TraceStart,
                 step::TraceStop, step::Mark, step::ExpectOutput, step::WaitOutput>;

struct Step {
  std::string kind;  // the key it was written with, e.g. "expect-window"
  int line = 0;
  Action action;
  // Taken during start-up at this virtual time since power-on, before the
  // runner waits for start-up to settle.
  std::optional<sim::Nanos> at;
};

struct Scenario {
  std::string file;  // as it was named to the runner
  std::string name;  // the file's stem unless it names itself
  sim::MachineConfig board;
  std::vector<DiskFile> disk;
  std::vector<Step> steps;
};

// An invalid file gives no scenario and one line "file:line: problem". A
// valid one may give warnings, "file:line: warning: ...", of what reads as
// it does but is likely not what was meant.
struct ParseResult {
  std::optional<Scenario> scenario;
  std::string error;
  std::vector<std::string> warnings;
};
// Larger files are refused, as are devices, FIFOs and folders.
constexpr std::size_t kMaxScenarioBytes = 256u << 20;
ParseResult ParseFile(const std::string& path);
// text as if read from a file named file.
ParseResult ParseText(const std::string& text, const std::string& file);

}  // namespace scenario
