// Shows any instant of a journaled run again: the board is re-created at T
// by replaying the journal from power-on to T on a scratch copy of the
// power-on disk, in fast time, in a child process of its own, so that the
// live board, its program's state and its disk are never touched. Every
// replay checks the journal's fingerprints as it passes them.
//
// A replay of its own, after the first seek, leaves checkpoints on its way: a
// process paused at an instant, with its own copy of the disk there, that
// forks a worker for each later seek, so that no seek replays more than the
// checkpoints' interval. They all go with the Review, or with the process
// that made it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // The kernel's events since power-on, and the last of them: "task
  // Proc_Led ran: call MailboxGet \"mb_led_op\"", "interrupt routine 1
  // ran: call SignalSemaphore \"keyboard\"; Proc_Operator became ready".
  std::uint64_t event_index = 0;
  std::string event;
};

class Review {
 public:
  // power_on_disk holds the board's files at power-on; end is the last
  // instant that may be shown (the live board's).
  Review(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, sim::Nanos end);
  ~Review();
  Review(const Review&) = delete;
  Review& operator=(const Review&) = delete;

  // At most `most` checkpoints, `interval` apart; an interval of 0 spreads
  // them over the run, no closer than a minute. Before the first seek.
  void SetCheckpoints(sim::Nanos interval, int most);

  // The board at t (clamped to power-on .. end): every input up to and at t
  // taken, then run to t. Null and why when the replay could not be run.
  const BoardView* Seek(sim::Nanos t, std::string* error);
  // From the instant shown: to the count-th instant with an input after it
  // (negative: before it; power-on when there is none).
  const BoardView* StepInputs(int count, std::string* error);
  // By ns of virtual time, forward or back.
  const BoardView* StepTime(sim::Nanos ns, std::string* error);
  // By count of the kernel's events, forward or back: the board right
  // after the event (before the next one, or before time moves on).
  const BoardView* StepEvents(int count, std::string* error);

  // The live board went on to end and its journal grew (inputs are only
  // appended): the checkpoints made so far stay, more follow for the rest.
  void Extend(sim::Nanos end);
  // Waits until the checkpoints being made are all made.
  void FinishCheckpoints();
  // The review's processes (the first is the one the others came from) and
  // their proportional set size in bytes.
  std::vector<int> Processes() const;
  std::size_t ProcessBytes() const;
  int Checkpoints() const;

  const BoardView* Shown() const { return shown_ ? &*shown_ : nullptr; }
  sim::Nanos End() const { return end_; }

  // The replay itself, in this process, on the current folder as its disk:
  // for the child and for tests.
  static BoardView Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t);

 private:
  struct Goal;
  class Tree;
  const BoardView* Run(const Goal& goal, std::string* error);
  void BuildCheckpoints();

  const Journal& journal_;
  std::string power_on_disk_;
  MainRoutine main_routine_;
  sim::Nanos end_;
  std::optional<BoardView> shown_;
  sim::Nanos interval_ = 0;
  int most_ = 32;
  std::unique_ptr<Tree> tree_;
};

}  // namespace journal
