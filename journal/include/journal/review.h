// Shows any instant of a journaled run again: the board is re-created at T
// by replaying the journal from power-on to T on a scratch copy of the
// power-on disk, in fast time, in a child process of its own, so that the
// live board, its program's state and its disk are never touched. Every
// replay checks the journal's fingerprints as it passes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "sim/screen.h"
#include "sim/time.h"

namespace journal {

using MainRoutine = std::function<int()>;

// What the reviewed board shows at one instant.
struct BoardView {
  sim::Nanos time = 0;
  std::size_t inputs_taken = 0;
  std::array<sim::Cell, sim::Screen::kColumns * sim::Screen::kRows> cells{};
  int cursor_x = 0, cursor_y = 0;
  bool cursor_visible = false;
  std::string screen_text;  // as Screen::DumpUtf8
  std::uint8_t leds_lit = 0, switches_on = 0;
  std::uint32_t signal_hz = 0;
  std::string tasks;  // the task table
  std::string log;    // logfil.txt's bytes
  bool ended = false;
  // "the replay diverged at T: ..." when a fingerprint did not match; the
  // view is then the board where the replay stopped.
  std::string diverged;
};

class Review {
 public:
  // power_on_disk holds the board's files at power-on; end is the last
  // instant that may be shown (the live board's).
  Review(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, sim::Nanos end);

  // The board at t (clamped to power-on .. end): every input up to and at t
  // taken, then run to t. Null and why when the replay could not be run.
  const BoardView* Seek(sim::Nanos t, std::string* error);
  // From the instant shown: to the count-th instant with an input after it
  // (negative: before it; power-on when there is none).
  const BoardView* StepInputs(int count, std::string* error);
  // By ns of virtual time, forward or back.
  const BoardView* StepTime(sim::Nanos ns, std::string* error);

  const BoardView* Shown() const { return shown_ ? &*shown_ : nullptr; }
  sim::Nanos End() const { return end_; }

  // The replay itself, in this process, on the current folder as its disk:
  // for the child and for tests.
  static BoardView Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t);

 private:
  const Journal& journal_;
  std::string power_on_disk_;
  MainRoutine main_routine_;
  sim::Nanos end_;
  std::optional<BoardView> shown_;
};

}  // namespace journal
