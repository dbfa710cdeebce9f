// Writes what the user did at the board (keys, button presses, switch
// flips, signal changes, as a run's journal took them) as a scenario that
// replays the session: the same board, the same disk, and each input at the
// virtual time it came at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/signal.h"
#include "sim/time.h"

namespace scenario {

// What the session showed at its end, for the replay to check again: the
// screen's rows as text, the lit LEDs, and the log's bytes (none when the
// disk holds no log), checked as the texts of its records where they read
// back as the same, else byte by byte.
struct SessionEnd {
  std::vector<std::string> screen_rows;
  std::optional<std::uint8_t> leds;
  std::optional<std::string> log;
};

// The board as it is now.
SessionEnd EndOf(sim::Machine& machine);

class SessionRecorder {
 public:
  // board: the machine's start state. The log file in the current folder, if
  // there is one, is taken into the scenario's disk as it is now: as records
  // where they give the same bytes again, else as its bytes.
  explicit SessionRecorder(const sim::MachineConfig& board);
  // The inputs are the journal's, as they are when the scenario is written;
  // the log file is the one in disk.
  explicit SessionRecorder(const journal::Journal& journal, const std::string& disk = ".");
  SessionRecorder(const SessionRecorder&) = delete;
  SessionRecorder& operator=(const SessionRecorder&) = delete;

  // The scenario's first line and name, if not those of a --record session.
  void SetTitle(std::string comment, std::string name) {
    comment_ = std::move(comment);
    name_ = std::move(name);
  }

  // Inputs added by hand, with no journal.
  void Char(std::uint8_t byte, sim::Nanos time);
  void Scan(std::uint8_t scan_code, sim::Nanos time);
  void Button(sim::Nanos time, const sim::Bounce& bounce = {});
  void Switches(std::uint8_t on_mask, sim::Nanos time);
  void Signal(std::uint32_t hz, sim::Nanos time, const sim::Jitter& jitter = {});

  // The scenario, running to end; with exit_code when the program ended by
  // itself (the replay then expects that code), else it stops as by
  // power-off at end. The replay then checks that it shows what shown holds.
  std::string Yaml(sim::Nanos end, std::optional<int> exit_code, const SessionEnd& shown = {}) const;
  // An existing file is replaced only if replace says so.
  bool Save(const std::string& path, sim::Nanos end, std::optional<int> exit_code, const SessionEnd& shown,
            bool replace, std::string* error) const;

  // How many inputs the session had.
  std::size_t Inputs() const { return journal_.inputs.size(); }

 private:
  void Add(journal::Input::Kind kind, sim::Nanos time, std::uint32_t value, const sim::Bounce& bounce = {},
           const sim::Jitter& jitter = {});
  void ReadLog(const std::string& disk);

  journal::Journal own_;
  const journal::Journal& journal_;
  std::optional<std::string> log_bytes_;
  std::string comment_ = "A session at the board, recorded with --record; replay it with --scenario.";
  std::string name_ = "recorded session";
};

}  // namespace scenario
