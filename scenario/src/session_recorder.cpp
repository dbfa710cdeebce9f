#include "scenario/session_recorder.h"

#include "host/output_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/files.h"
#include "key_names.h"
#include "scenario/log_records.h"
#include "sim/card_text.h"
#include "sim/cp437.h"
#include "scenario/text.h"

namespace scenario {

namespace {

constexpr std::uint8_t kLineFeed = 10;

std::string FrequencyText(std::uint32_t hz) {
  if (hz == 0) return "0";
  return hz % 1000 == 0 ? std::to_string(hz / 1000) + "kHz" : std::to_string(hz) + "Hz";
}

std::string HexText(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += Hex2(static_cast<std::uint8_t>(bytes[i]));
  }
  return out;
}

}  // namespace

SessionRecorder::SessionRecorder(const sim::MachineConfig& board) : journal_(own_) {
  own_.board = board;
  ReadLog(".");
}

SessionRecorder::SessionRecorder(const journal::Journal& journal, const std::string& disk) : journal_(journal) {
  ReadLog(disk);
}

void SessionRecorder::ReadLog(const std::string& disk) {
  std::ifstream log(disk + "/logfil.txt", std::ios::binary);
  if (log) {
    std::ostringstream bytes;
    bytes << log.rdbuf();
    log_bytes_ = bytes.str();
  }
}

void SessionRecorder::Add(journal::Input::Kind kind, sim::Nanos time, std::uint32_t value, const sim::Bounce& bounce,
                          const sim::Jitter& jitter) {
  journal::Input input;
  input.kind = kind;
  input.time = time;
  input.value = value;
  input.bounce = bounce;
  input.jitter = jitter;
  own_.inputs.push_back(input);
}

void SessionRecorder::Char(std::uint8_t byte, sim::Nanos time) { Add(journal::Input::kChar, time, byte); }
void SessionRecorder::Scan(std::uint8_t scan_code, sim::Nanos time) { Add(journal::Input::kScan, time, scan_code); }
void SessionRecorder::Button(sim::Nanos time, const sim::Bounce& bounce) {
  Add(journal::Input::kButton, time, 0, bounce);
}
void SessionRecorder::Switches(std::uint8_t on_mask, sim::Nanos time) {
  Add(journal::Input::kSwitches, time, on_mask);
}
void SessionRecorder::Signal(std::uint32_t hz, sim::Nanos time, const sim::Jitter& jitter) {
  Add(journal::Input::kSignal, time, hz, {}, jitter);
}

std::string SessionRecorder::Yaml(sim::Nanos end, std::optional<int> exit_code,
                                  const sim::Screen* screen_at_end) const {
  using Event = journal::Input;
  const sim::MachineConfig& board = journal_.board;
  const std::vector<Event>& events = journal_.inputs;
  const std::string clock = ClockText(
      {board.year, board.month, board.day, board.hour, board.minute, board.second});
  std::string out = "# " + comment_ + "\n";
  out += "name: " + name_ + "\n";
  out += "board: {switches: \"" + sim::FormatSwitchBits(board.switches_on) + "\", signal: " +
         FrequencyText(board.signal_hz) + ", clock: \"" + clock + "\"}\n";
  if (log_bytes_) {
    out += "disk:\n  logfil.txt:";
    // As records where they read back as the same bytes, else byte by byte.
    if (const auto records = ReadBackRecords(*log_bytes_)) {
      out += records->empty() ? " {records: []}\n" : "\n    records:\n";
      for (const StampedRecord& r : *records) {
        out += "      - {text: " + Quote(r.text) + ", stamp: \"" + ClockText(r.stamp) + "\"}\n";
      }
    } else {
      out += " {bytes-hex: \"" + HexText(*log_bytes_) + "\"}\n";
    }
  }
  std::string steps;
  sim::Nanos now = 0;
  sim::Jitter jitter;
  // Times since power-on, so that the replay's inputs come at the same
  // instants however long the program takes to start.
  auto wait_until = [&](sim::Nanos t) {
    if (t > now) steps += "  - wait: {until: " + FormatDuration(t) + "}\n";
    now = std::max(now, t);
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    wait_until(e.time);
    switch (e.kind) {
      case Event::kChar: {
        // Keys that arrived together reach the driver before the program
        // runs again.
        std::string text;
        std::size_t j = i;
        for (; j < events.size() && events[j].kind == Event::kChar && events[j].time == e.time; ++j) {
          const auto byte = static_cast<std::uint8_t>(events[j].value);
          if (byte == kLineFeed) break;
          if (byte < 0x80) {
            text += static_cast<char>(byte);
          } else {
            text += sim::Cp437ToUtf8(byte);
          }
        }
        if (j == i) {
          // Typed text makes a line feed Enter: the raw byte has a key name.
          steps += "  - key: Ctrl-J\n";
          break;
        }
        steps += j - i > 1 ? "  - type-burst: " : "  - type: ";
        steps += Quote(text) + "\n";
        i = j - 1;
        break;
      }
      case Event::kScan: {
        const std::string name = NameOfScan(static_cast<std::uint8_t>(e.value));
        if (name.empty()) {
          steps += "  # a key with scan code 0x" + Hex2(static_cast<std::uint8_t>(e.value)) +
                 " and no name, left out\n";
        } else {
          steps += "  - key: " + name + "\n";
        }
        break;
      }
      case Event::kButton:
        switch (e.bounce.kind) {
          case sim::Bounce::kNone:
            steps += "  - press-button: 1\n";
            break;
          case sim::Bounce::kPattern:
            steps += "  - press-button: {bounce: true}\n";
            break;
          case sim::Bounce::kSeeded:
            steps += "  - press-button: {bounce: {seed: " + std::to_string(e.bounce.seed) + "}}\n";
            break;
        }
        break;
      case Event::kSwitches:
        steps += "  - set-switches: \"" + sim::FormatSwitchBits(static_cast<std::uint8_t>(e.value)) + "\"\n";
        break;
      case Event::kSignal:
        // The short form keeps the wander as it is.
        if (e.jitter == jitter) {
          steps += "  - set-signal: " + FrequencyText(e.value) + "\n";
        } else if (e.jitter.amplitude_hz == 0) {
          steps += "  - set-signal: {hz: " + FrequencyText(e.value) + "}\n";
        } else {
          steps += "  - set-signal: {hz: " + FrequencyText(e.value) + ", jitter: {amplitude: " +
                   FrequencyText(e.jitter.amplitude_hz) + ", every: " + FormatDuration(e.jitter.every) +
                   ", seed: " + std::to_string(e.jitter.seed) + "}}\n";
        }
        jitter = e.jitter;
        break;
    }
  }
  if (exit_code) {
    // The program ended by itself: the replay waits for that end.
    steps += "  - expect-exit: {code: " + std::to_string(*exit_code) +
           ", timeout: " + FormatDuration(std::max<sim::Nanos>(end - now, 0) + sim::kSecond) + "}\n";
  } else {
    wait_until(end);
    if (screen_at_end) {
      for (int row = 0; row < sim::Screen::kRows; ++row) {
        steps += "  - expect-screen: {row: " + std::to_string(row) + ", col: 0, text: " +
                 Quote(screen_at_end->RowUtf8(row)) + "}\n";
      }
    }
  }
  // A list with only comments in it would read as no list at all.
  out += steps.find("  - ") == std::string::npos ? "steps: []\n" + steps : "steps:\n" + steps;
  return out;
}

bool SessionRecorder::Save(const std::string& path, sim::Nanos end, std::optional<int> exit_code,
                           bool replace, std::string* error) const {
  std::string problem;
  if (!host::WriteRegularFile(path, Yaml(end, exit_code), &problem, replace)) {
    *error = "the recording " + Quote(path) + " " + problem;
    return false;
  }
  return true;
}

}  // namespace scenario
