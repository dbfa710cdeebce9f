// One replay of a journal on a copy in memory of the current folder's board
// files as its disk (its writes are the live board's own, on the live disk
// already, and a fork of the replay takes its copy along): the board from
// power-on, the journal's inputs handed to it at their instants and checked
// against their fingerprints, and the kernel's events counted on the way,
// so that a run can stop after a given one (the kernel counts them on its
// untraced paths too). A replay can be carried on
// from where it stopped, in this process or a fork of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "journal/review_session.h"
#include "sim/disk.h"
#include "sim/machine.h"
#include "sim/kernel.h"

namespace journal {

// The kernel's newest event as a review names it: "task Proc_Led ran: call
// MailboxGet \"mb_led_op\"", "the tick: Proc_Frekvens became ready"; empty
// before the first.
std::string DescribeEvent(const sim::Kernel& kernel);

// "12.000000000 s": an instant as divergence reports give it.
std::string Seconds(sim::Nanos t);

// Hands a replay's inputs to the board and checks each against the
// journal's as the board takes it: the same input, with the board as its
// fingerprint says.
class InputCheck {
 public:
  InputCheck(sim::Machine& machine, const Journal& journal);

  // The journal's input numbered next; false once the replay diverged.
  bool Take(std::size_t next);
  const std::string& Diverged() const { return diverged_; }

 private:
  const Journal& journal_;
  sim::Machine& machine_;
  Journal seen_;
  Capture capture_;
  std::size_t next_ = 0;
  std::string diverged_;
};

class Replayer {
 public:
  // Powers the board on; journal may grow between runs.
  Replayer(const Journal& journal, const MainRoutine& main_routine);
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Stops the next runs right after the count-th event since power-on (the
  // board as it is before the next one begins, or before time moves on).
  void StopAtEvent(std::optional<std::uint64_t> count);
  // On to t: every input up to and at t taken, then run to t. With at most
  // `most` taken, one held back that is due runs the board only until it
  // would be taken. False when it stopped short: the replay diverged, the
  // board ended, or the event came.
  bool RunTo(sim::Nanos t, std::uint64_t most = UINT64_MAX);
  // The board now, or where the event stopped it.
  BoardView View();
  // Called at every step of the board's clock, so that a long run can say
  // it is still going.
  void SetOnStep(std::function<void()> fn) { on_step_ = std::move(fn); }

  sim::Machine& Machine() { return machine_; }
  sim::Nanos Now() const { return machine_.Now(); }
  std::uint64_t Events() const;
  std::size_t InputsTaken() const { return next_; }

 private:
  // As Machine::RunUntil, looking for the event to stop at before time moves.
  void RunClock(sim::Nanos t);
  BoardView Look();

  const Journal& journal_;
  sim::Disk disk_;
  sim::Machine machine_;
  InputCheck check_;
  std::size_t next_ = 0;
  std::optional<std::uint64_t> stop_at_;
  std::optional<BoardView> stopped_;
  std::function<void()> on_step_;
};

}  // namespace journal
