// The live board of a run with what watches it from power-on (the journal's
// capture and the timeline's), and the jump that takes it back to an earlier
// instant of its own run to go on live from there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "journal/journal.h"
#include "journal/review_session.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "sim/machine.h"
#include "sim/time.h"

namespace launcher {

using journal::Branch;

class LiveBoard {
 public:
  // journal.board is the machine's power-on state.
  LiveBoard(journal::Journal& journal, journal::Marks& marks);
  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  sim::Machine& Machine() { return *machine_; }

  // The board goes on from t, which is at most its instant now: the old run
  // is saved as a scenario (from power-on to now, checking the last screen)
  // with the disk's files beside it, the machine is switched off and built
  // again in its place (every reference to it stays good), the disk is
  // given its power-on files back, and the journal's inputs up to t are
  // replayed in fast time; the journal and the marks forget what came after.
  // The current folder is the disk. None, and why, when nothing was changed:
  // should the board fail to be built again, the old run is built again
  // in its place, from power-on to where it was (and should that throw
  // too, the exception goes on with no board left).
  std::optional<Branch> TakeOver(sim::Nanos t, journal::StateFolder& state,
                                 const std::function<int()>& main_routine, std::string* error);

  // Called as each board is built again, before its machine: for tests, a
  // construction that throws.
  void SetBeforeBuild(std::function<void()> fn) { before_build_ = std::move(fn); }
  // Called at each step of giving the disk its new files ("made", "replayed",
  // then each file's name as it is renamed into place): for tests, a run
  // cut short there.
  void SetAtStep(std::function<void(const char*)> fn) { at_step_ = std::move(fn); }

 private:
  // The machine built again in place from the power-on disk and replayed
  // to t with nothing watching, then the watchers; what the replay said.
  // Anything it throws leaves the parts unbuilt, for another call.
  // saved names the folder with the disk as it was, for a run that finds
  // this cut short.
  std::string Rebuild(sim::Nanos t, const journal::StateFolder& state, const std::function<int()>& main_routine,
                      bool cut, const std::string& saved);
  void TearDown();

  journal::Journal& journal_;
  journal::Marks& marks_;
  // Built again in the same place: every reference to the machine stays good.
  std::optional<sim::Machine> machine_;
  std::optional<journal::Capture> capture_;
  std::optional<journal::MarkCapture> mark_capture_;
  std::function<void()> before_build_;
  std::function<void(const char*)> at_step_;
};

// "took over at T from T': the run left behind replays with --scenario ...":
// what the run says of a take-over.
std::string TookOverText(const Branch& branch);

}  // namespace launcher
