// The one review of a run: the live board held still, any instant of its
// journal shown again, back to live, or the board taken over at the instant
// shown. Every front end of the run acts through the same session and shows
// what it shows, so that whichever acts, all show the same instant.
//
// The instants are re-created by replay in child processes (see
// CheckpointTree), with one tree of checkpoints for the whole run, extended
// as the live board goes on and dropped when a take-over cuts the journal.
// The session lives on the simulation's thread; Reviewing() may be asked
// from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/board_view.h"
#include "journal/journal.h"
#include "sim/time.h"

namespace journal {

using MainRoutine = std::function<int()>;

class CheckpointTree;

// What a take-over left behind of the run it jumped out of, in a folder
// that outlives the run.
struct Branch {
  sim::Nanos from = 0;      // the instant the board went on from
  sim::Nanos old_end = 0;   // the live instant it left
  std::string folder;
  std::string future;       // a scenario replaying the old run to old_end
  std::string disk_before;  // the board's files as they were at old_end
  std::string diverged;     // the replay to from did not meet the journal
};

class ReviewSession {
 public:
  // What the session asks of the live board; a run that is over has none.
  struct LiveBoard {
    std::function<sim::Nanos()> now;
    // Holds the live board still (true) or lets it go on.
    std::function<void(bool)> hold;
    // The board goes on from t; none and why when nothing was changed.
    // Unset: take_over_refused says why it cannot.
    std::function<std::optional<Branch>(sim::Nanos t, std::string* error)> take_over;
    std::string take_over_refused = "this run cannot take over at an earlier instant";
  };

  // power_on_disk holds the board's files at power-on.
  ReviewSession(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, LiveBoard live);
  ~ReviewSession();
  ReviewSession(const ReviewSession&) = delete;
  ReviewSession& operator=(const ReviewSession&) = delete;

  // A run that is over: under review at `at` from now on, end the last
  // instant there is, never live again; note goes with every view. False
  // and why when the instant cannot be shown.
  bool Hold(sim::Nanos at, sim::Nanos end, std::string note, std::string* error);

  // At most `most` checkpoints, `interval` apart (0: spread over the run);
  // set again, those made before go and are made again to the new bound.
  void SetCheckpoints(sim::Nanos interval, int most);

  // Holds the live board and shows its instant; under review already, what
  // is shown. Null and why when the replay could not be run (the board is
  // then live again).
  const BoardView* Pause(std::string* error);
  // Each pauses first when live. The board at t (clamped to power-on ..
  // the live instant): every input up to and at t taken, then run to t.
  const BoardView* Seek(sim::Nanos t, std::string* error);
  // To the count-th input after the one shown (negative: before it;
  // power-on when there is none): the board with it taken, at its instant,
  // before the next input is taken even when that one is due then.
  const BoardView* StepInputs(int count, std::string* error);
  // By ns of virtual time, forward or back.
  const BoardView* StepTime(sim::Nanos ns, std::string* error);
  // By count of the kernel's events: the board right after the event
  // (before the next one, or before time moves on).
  const BoardView* StepEvents(int count, std::string* error);
  // Lets the live board go on; false for a run that is over.
  bool GoLive();
  // The live board goes on from the instant shown: the journal is cut
  // there, and the checkpoints of the past it forgets go with it.
  std::optional<Branch> TakeOver(std::string* error);

  bool Reviewing() const { return reviewing_; }
  bool Held() const { return held_; }
  const std::string& Note() const { return note_; }
  bool CanTakeOver() const { return static_cast<bool>(live_.take_over) && !held_; }
  const std::string& TakeOverRefused() const { return live_.take_over_refused; }
  // The instant under review, or null when live.
  const BoardView* Shown() const { return reviewing_ && shown_ ? &*shown_ : nullptr; }
  // The live instant the review goes up to.
  sim::Nanos End() const { return end_; }
  // Grows whenever what the session shows, or whether it reviews, changes.
  std::uint64_t Version() const { return version_; }
  const Journal& GetJournal() const { return journal_; }

  // The tree's processes and their proportional set size, for tests and
  // benchmarks; FinishCheckpoints waits for those being made.
  std::vector<int> Processes() const;
  std::size_t ProcessBytes() const;
  int Checkpoints() const;
  void FinishCheckpoints();

  // The replay itself, in this process, on the current folder as its disk:
  // for the child and for tests.
  static BoardView Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t);

 private:
  bool Enter(std::string* error);
  const BoardView* Show(std::optional<BoardView> view);
  CheckpointTree& Tree();

  const Journal& journal_;
  std::string power_on_disk_;
  MainRoutine main_routine_;
  LiveBoard live_;
  std::unique_ptr<CheckpointTree> tree_;
  sim::Nanos interval_ = 0;
  int most_ = 32;
  std::optional<BoardView> shown_;
  sim::Nanos end_ = 0;
  std::atomic<bool> reviewing_{false};
  bool held_ = false;
  std::string note_;
  std::uint64_t version_ = 0;
};

}  // namespace journal
