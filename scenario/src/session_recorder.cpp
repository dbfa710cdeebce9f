/*
 * Turns the timed inputs of a board's run into the YAML text of a scenario that replays them and
 * then expects what the board showed at the end. Inputs are either appended one by one to the
 * recorder's own journal or come from a journal handed in, and Yaml reads both through journal_.
 * The log file is read as the recorder is constructed, and those bytes become the scenario's
 * starting disk, so construct it before the program writes to that file. EndOf takes the closing
 * screen, LEDs and log, which Yaml writes as the last steps.
 */
#include "scenario/session_recorder.h"

#include "host/output_file.h"

#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/files.h"
#include "key_names.h"
#include "scenario/board_files.h"
#include "scenario/log_records.h"
#include "scenario/step_codec.h"
#include "scenario/text.h"
#include "sim/card_text.h"

namespace scenario {

namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr const char* kLogFile = "logfil.txt";

// A key step as it is written: by its name alone.
step::Key KeyNamed(const std::string& name) {
  step::Key key;
  key.name = name;
  return key;
}

}  // namespace

SessionEnd EndOf(sim::Machine& machine) {
  SessionEnd shown;
  const sim::Screen& screen = machine.Screen();
  // Blank rows are kept too: Yaml takes a row's number from its place in this list.
  for (int row = 0; row < sim::Screen::kRows; ++row) shown.screen_rows.push_back(screen.RowUtf8(row));
  shown.leds = machine.Card().LitMask();
  std::string bytes, problem;
  // A log that cannot be read stays unset, and Yaml then writes no expectation about it, which
  // differs from expecting an empty one.
  if (ReadBoardFile(machine.Disk(), kLogFile, &bytes, &problem) == BoardFile::kRead) shown.log = bytes;
  return shown;
}

// journal_ refers to own_, so the board set here and the inputs added later are what Yaml sees.
SessionRecorder::SessionRecorder(const sim::MachineConfig& board) : journal_(own_) {
  own_.board = board;
  ReadLog(".");
}

// journal_ refers to the caller's journal, which must outlive the recorder. Inputs added
// afterwards go to own_ and do not reach Yaml.
SessionRecorder::SessionRecorder(const journal::Journal& journal, const std::string& disk) : journal_(journal) {
  ReadLog(disk);
}

// With no file, log_bytes_ stays unset and the scenario gets no disk section; an empty file still
// sets it, to no bytes.
void SessionRecorder::ReadLog(const std::string& disk) {
  std::ifstream log(disk + "/" + kLogFile, std::ios::binary);
  if (log) {
    std::ostringstream bytes;
    bytes << log.rdbuf();
    log_bytes_ = bytes.str();
  }
}

// Inputs are kept in the order of the calls, and Yaml does not sort them, so callers add them in
// time order.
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

std::string SessionRecorder::Yaml(sim::Nanos end, std::optional<int> exit_code, const SessionEnd& shown) const {
  using Event = journal::Input;
  const sim::MachineConfig& board = journal_.board;
  const std::vector<Event>& events = journal_.inputs;
  const std::string clock = ClockText(
      {board.year, board.month, board.day, board.hour, board.minute, board.second});
  std::string out = "# " + comment_ + "\n";
  out += "name: " + name_ + "\n";
  out += "board: {switches: \"" + sim::FormatSwitchBits(board.switches_on) + "\", signal: " +
         FrequencyYaml(board.signal_hz) + ", clock: \"" + clock + "\"}\n";
  if (log_bytes_) {
    out += "disk:\n  logfil.txt:";
    // As records where they read back as the same bytes, else byte by byte.
    if (const auto records = ReadBackRecords(*log_bytes_)) {
      // An empty list needs the inline form, as a block key with nothing under it would read as
      // null.
      out += records->empty() ? " {records: []}\n" : "\n    records:\n";
      for (const StampedRecord& r : *records) {
        out += "      - {text: " + Quote(r.text) + ", stamp: \"" + ClockText(r.stamp) + "\"}\n";
      }
    } else {
      out += " {bytes-hex: \"" + HexText(*log_bytes_) + "\"}\n";
    }
  }
  std::string steps;
  auto add = [&](const Action& action) { steps += "  - " + ToYaml(action) + "\n"; };
  sim::Nanos now = 0;
  sim::Jitter jitter;
  // Times since power-on, so that the replay's inputs come at the same
  // instants however long the program takes to start.
  auto wait_until = [&](sim::Nanos t) {
    // Inputs at 5, 5 and 8 give a wait until 5, both inputs, then a wait until 8. A time already
    // reached adds no wait.
    if (t > now) add(step::Wait{t, true});
    now = std::max(now, t);
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    wait_until(e.time);
    switch (e.kind) {
      case Event::kChar: {
        // Keys that arrived together reach the driver before the program
        // runs again.
        std::string bytes;
        // For a, b, line feed and c at one time, j stops at 2: "ab" is typed as arriving together,
        // then Ctrl-J, then "c" alone.
        std::size_t j = i;
        for (; j < events.size() && events[j].kind == Event::kChar && events[j].time == e.time; ++j) {
          const auto byte = static_cast<std::uint8_t>(events[j].value);
          if (byte == kLineFeed) break;
          bytes += static_cast<char>(byte);
        }
        // Only a line feed at i itself leaves j there; it uses up that one event.
        if (j == i) {
          // Typed text makes a line feed Enter: the raw byte has a key name.
          add(KeyNamed("Ctrl-J"));
          break;
        }
        add(step::Type{bytes, j - i > 1});
        // The loop's own ++i then lands on j, the first event not yet written.
        i = j - 1;
        break;
      }
      case Event::kScan: {
        const std::string name = NameOfScan(static_cast<std::uint8_t>(e.value));
        // The wait before it is already written, so later inputs keep their times.
        if (name.empty()) {
          steps += "  # a key with scan code 0x" + Hex2(static_cast<std::uint8_t>(e.value)) +
                 " and no name, left out\n";
        } else {
          add(KeyNamed(name));
        }
        break;
      }
      case Event::kButton: {
        step::PressButton press;
        press.bounce = e.bounce;
        add(press);
        break;
      }
      case Event::kSwitches:
        add(step::SetSwitches{static_cast<std::uint8_t>(e.value)});
        break;
      case Event::kSignal: {
        // The short form keeps the wander as it is; no wander is the map
        // without one.
        std::optional<sim::Jitter> changed;
        // Compared with the last signal's wander, starting from the default, so a change is
        // written once and not at each new frequency.
        if (e.jitter != jitter) changed = e.jitter.amplitude_hz == 0 ? sim::Jitter{} : e.jitter;
        add(step::SetSignal{e.value, changed});
        jitter = e.jitter;
        break;
      }
    }
  }
  if (exit_code) {
    // The program ended by itself: the replay waits for that end.
    add(step::ExpectExit{*exit_code, std::max<sim::Nanos>(end - now, 0) + sim::kSecond});
  } else {
    // The expectations below describe the board at this instant, so the replay has to reach it
    // first.
    wait_until(end);
  }
  if (shown.leds) add(step::ExpectLeds{*shown.leds});
  for (std::size_t row = 0; row < shown.screen_rows.size(); ++row) {
    step::ExpectScreen screen;
    screen.row = static_cast<int>(row);
    screen.text = shown.screen_rows[row];
    add(screen);
  }
  if (shown.log) {
    // A text that is not UTF-8 would read back as other bytes.
    std::vector<std::string> texts = RecordTexts(*shown.log);
    auto utf8 = [](const std::string& t) { return utf8::is_valid(t.begin(), t.end()); };
    // One text that fails this puts the whole file down as bytes.
    if (std::all_of(texts.begin(), texts.end(), utf8)) {
      add(step::ExpectLog{std::move(texts)});
    } else {
      step::ExpectFile file;
      file.name = kLogFile;
      file.bytes = *shown.log;
      add(file);
    }
  }
  // A list with only comments in it would read as no list at all.
  out += steps.find("  - ") == std::string::npos ? "steps: []\n" + steps : "steps:\n" + steps;
  return out;
}

// On failure, error gets the path followed by the writer's problem text; on success it is left
// untouched.
bool SessionRecorder::Save(const std::string& path, sim::Nanos end, std::optional<int> exit_code,
                           const SessionEnd& shown, bool replace, std::string* error) const {
  std::string problem;
  if (!host::WriteRegularFile(path, Yaml(end, exit_code, shown), &problem, replace)) {
    *error = "the recording " + Quote(path) + " " + problem;
    return false;
  }
  return true;
}

}  // namespace scenario
