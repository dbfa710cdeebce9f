// The live board of a run with what watches it from power-on (the journal's
// capture and the timeline's), and the jump that takes it back to an earlier
// instant of its own run to go on live from there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "sim/machine.h"
#include "sim/time.h"

namespace launcher {

// What a jump back left behind, in a folder that outlives the run.
struct Branch {
  sim::Nanos from = 0;      // the instant the board went on from
  sim::Nanos old_end = 0;   // the live instant it left
  std::string folder;
  std::string future;       // a scenario replaying the old run to old_end
  std::string disk_before;  // the board's files as they were at old_end
  std::string diverged;     // the replay to from did not meet the journal
};

class LiveBoard {
 public:
  // journal.board is the machine's power-on state.
  LiveBoard(journal::Journal& journal, journal::Marks& marks);
  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  sim::Machine& Machine() { return machine_; }

  // The board goes on from t, which is at most its instant now: the old run
  // is saved as a scenario (from power-on to now, checking the last screen)
  // with the disk's files beside it, the machine is switched off and built
  // again in its place (every reference to it stays good), the disk is
  // given its power-on files back, and the journal's inputs up to t are
  // replayed in fast time; the journal and the marks forget what came after.
  // The current folder is the disk. None, and why, when nothing was changed.
  std::optional<Branch> TakeOver(sim::Nanos t, journal::StateFolder& state,
                                 const std::function<int()>& main_routine, std::string* error);

 private:
  journal::Journal& journal_;
  journal::Marks& marks_;
  sim::Machine machine_;
  journal::Capture capture_;
  journal::MarkCapture mark_capture_;
};

}  // namespace launcher
