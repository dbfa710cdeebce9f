// Records what the user does at the board (keys, button presses, switch
// flips, signal changes) with the virtual time of each, and writes it as a
// scenario that replays the session: the same board, the same disk, and
// each input at the virtual time it came at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/signal.h"
#include "sim/time.h"

namespace scenario {

class SessionRecorder {
 public:
  // board: the machine's start state. The log file in the current folder, if
  // there is one, is taken into the scenario's disk as it is now: as records
  // where they give the same bytes again, else as its bytes.
  explicit SessionRecorder(const sim::MachineConfig& board);

  void Char(std::uint8_t byte, sim::Nanos time);
  void Scan(std::uint8_t scan_code, sim::Nanos time);
  void Button(sim::Nanos time, const sim::Bounce& bounce = {});
  void Switches(std::uint8_t on_mask, sim::Nanos time);
  void Signal(std::uint32_t hz, sim::Nanos time, const sim::Jitter& jitter = {});
  // For the card's observer: button, switch and signal changes; the
  // program's own port traffic is not input and is left out.
  void CardChanged(const sim::CardChange& change);

  // The scenario, running to end; with exit_code when the program ended by
  // itself (the replay then expects that code), else it stops as by
  // power-off at end.
  std::string Yaml(sim::Nanos end, std::optional<int> exit_code) const;
  // An existing file is replaced only if replace says so.
  bool Save(const std::string& path, sim::Nanos end, std::optional<int> exit_code, bool replace,
            std::string* error) const;

 private:
  struct Event {
    enum Kind { kChar, kScan, kButton, kSwitches, kSignal } kind;
    sim::Nanos time;
    std::uint32_t value;
    sim::Bounce bounce = {};
    sim::Jitter jitter = {};
  };
  void Add(Event event);

  sim::MachineConfig board_;
  std::optional<std::string> log_bytes_;
  std::vector<Event> events_;
};

}  // namespace scenario
