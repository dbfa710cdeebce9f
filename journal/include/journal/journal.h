// What a live run keeps so that any instant of it can be shown again: the
// board at power-on and every outside input (keys, the card's button,
// switches and signal) with its virtual instant and a fingerprint of the
// board as the input came. The disk as it was at power-on is kept beside it
// (journal/state_folder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/observers.h"
#include "sim/signal.h"
#include "sim/time.h"

namespace sim {
class Screen;
}

namespace journal {

// Hashes of what a person sees of the board and what the card's ports hold.
struct Fingerprint {
  std::uint32_t screen = 0;  // cells and cursor
  std::uint32_t leds = 0;
  std::uint32_t ports = 0;   // switches, signal, the 8255's latches and control
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(sim::Machine& machine);
// As FingerprintOf with the screen's hash given (a screen whose version has
// not moved hashes as it did).
Fingerprint FingerprintOf(sim::Machine& machine, std::uint32_t screen_hash);
std::uint32_t ScreenHash(const sim::Screen& screen);
// "the screen", "the LEDs and the screen", ...; empty when they agree.
std::string Differences(const Fingerprint& expected, const Fingerprint& found);

struct Input {
  enum Kind : std::uint8_t { kChar, kScan, kButton, kSwitches, kSignal };
  Kind kind = kChar;
  // The board ran between the previous input and this one; inputs of one
  // batch (keys read together) reach it before it runs again.
  bool after_run = true;
  std::uint32_t value = 0;  // byte, scan code, on-mask or Hz
  sim::Nanos time = 0;
  Fingerprint before;  // for a key; for the card, just after the change
  sim::Bounce bounce = {};  // a press's
  sim::Jitter jitter = {};  // the signal's wander after a signal input
};

// "key 'l'", "set-switches 00000101", ...
std::string Describe(const Input& input);
// Hands the input to the machine's keyboard or card.
void Apply(const Input& input, sim::Machine& machine);

struct Journal {
  sim::MachineConfig board;
  std::vector<Input> inputs;

  // One line a record; Parse takes it back, saying file:line: problem.
  std::string Text() const;
  static std::optional<Journal> Parse(const std::string& text, const std::string& file,
                                      std::string* error);
  // What the journal holds in memory.
  std::size_t Bytes() const { return sizeof(Journal) + inputs.capacity() * sizeof(Input); }
};

// Attaches to a machine's keyboard and card and adds each outside input to
// the journal as it comes, whichever front end sent it.
class Capture {
 public:
  Capture(sim::Machine& machine, Journal& journal);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Told after each input is added; the id removes that observer only.
  int AddInputObserver(sim::Observers<Input>::Observer observer) { return inputs_.Add(std::move(observer)); }
  void RemoveInputObserver(int id) { inputs_.Remove(id); }

 private:
  void Add(Input::Kind kind, std::uint32_t value, const sim::Bounce& bounce = {}, const sim::Jitter& jitter = {});

  sim::Machine& machine_;
  Journal& journal_;
  int keyboard_id_ = 0, card_id_ = 0;
  std::optional<std::uint64_t> last_settles_;
  // Keys typed in a burst come with the screen as it was.
  std::optional<std::uint64_t> hashed_version_;
  std::uint32_t screen_hash_ = 0;
  sim::Observers<Input> inputs_;
};

// Powers a fresh machine on with main_routine and gives it the journal's
// inputs up to and at t, each at its instant, then runs it to t: the live
// board's own way back to an instant. Empty, or where and how the board
// differed from the journal's fingerprints (the replay stops there).
// taken: how many inputs it gave.
std::string ReplayInto(sim::Machine& machine, const Journal& journal, const std::function<int()>& main_routine,
                       sim::Nanos t, std::size_t* taken = nullptr);

}  // namespace journal
