// The replays of one run's journal, in child processes: the board is
// re-created at an instant by replaying the journal from power-on in fast
// time on a scratch copy of the power-on disk, so that the live board, its
// program's state and its disk are never touched. Every replay checks the
// journal's fingerprints as it passes them.
//
// After the first replay another one leaves checkpoints on its way: a
// process paused at an instant, with its own copy of the disk there, that
// forks a worker for each later replay, so that none replays more than the
// checkpoints' interval. They all go with the tree, or with the process
// that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/board_view.h"
#include "journal/journal.h"
#include "journal/review_session.h"
#include "sim/time.h"

namespace journal {

// How long, in seconds of wall time, a process of the review may say
// nothing before it is taken for lost, killed and replaced: well inside the
// time a front end waits for an answer.
inline constexpr int kAnswerBoundSeconds = 3;

class CheckpointTree {
 public:
  // power_on_disk holds the board's files at power-on; end is the last
  // instant that may be shown (the live board's). The journal is read at
  // every replay: it may grow by inputs appended.
  CheckpointTree(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, sim::Nanos end);
  ~CheckpointTree();
  CheckpointTree(const CheckpointTree&) = delete;
  CheckpointTree& operator=(const CheckpointTree&) = delete;

  // At most `most` checkpoints, `interval` apart; an interval of 0 spreads
  // them over the run, no closer than a minute. Those made before go.
  void SetCheckpoints(sim::Nanos interval, int most);

  // Where a replay goes: to an instant, or to right after the count-th
  // kernel event since power-on (at the latest at the end). By instant, with
  // at most most_inputs of the journal's inputs taken.
  struct Goal {
    bool by_event = false;
    sim::Nanos time = 0;
    std::uint64_t event = 0;
    std::uint64_t most_inputs = UINT64_MAX;
  };
  // The board at the goal: every input up to and at it taken, then run to
  // it; an input held back that is due by then, only until it would be
  // taken. None and why when the replay could not be run.
  std::optional<BoardView> Run(const Goal& goal, std::string* error);

  // The live board went on to end and its journal grew: the checkpoints
  // made so far stay, more follow for the rest.
  void Extend(sim::Nanos end);
  sim::Nanos End() const { return end_; }
  // Waits until the checkpoints being made are all made.
  void FinishCheckpoints();
  // The tree's processes (the first is the one the others came from) and
  // their proportional set size in bytes.
  std::vector<int> Processes() const;
  std::size_t ProcessBytes() const;
  int Checkpoints() const;

 private:
  class Forks;
  void BuildCheckpoints();
  // The review's processes again from power-on, the old ones killed.
  bool Restart(std::string* error);

  const Journal& journal_;
  std::string power_on_disk_;
  MainRoutine main_routine_;
  sim::Nanos end_;
  sim::Nanos interval_ = 0;  // as asked
  int most_ = 32;
  sim::Nanos spacing_ = 0;   // as made
  bool built_ = false;       // up to the end
  std::unique_ptr<Forks> forks_;
};

}  // namespace journal
