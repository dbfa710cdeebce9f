/*
 * Builds the simulated board together with the two captures that record its run, and can rewind it
 * to an earlier instant. A rewind first saves the old run in a new branch folder, where a failure
 * still ends the attempt with the running board untouched. From the first destroy_at on there is
 * no way back, and later trouble is only told in the branch's diverged text. Machine and captures
 * are built again at the same addresses, so references held elsewhere stay usable.
 */
#include "launcher/live_board.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/output_file.h"
#include "scenario/session_recorder.h"
#include "virtual_time.h"

namespace launcher {

LiveBoard::LiveBoard(journal::Journal& journal, journal::Marks& marks)
    : journal_(journal),
      marks_(marks),
      machine_(journal.board),
      capture_(machine_, journal),
      mark_capture_(machine_, marks) {}

std::optional<Branch> LiveBoard::TakeOver(sim::Nanos t, journal::StateFolder& state,
                                          const std::function<int()>& main_routine, std::string* error) {
  if (machine_.Ended()) {
    *error = "the board has stopped";
    return std::nullopt;
  }
  if (t < 0 || t > machine_.Now()) {
    *error = "the board can only go on from an instant it has passed";
    return std::nullopt;
  }
  Branch branch;
  branch.from = t;
  branch.old_end = machine_.Now();
  branch.folder = state.MakeBranchFolder(error);
  if (branch.folder.empty()) return std::nullopt;
  branch.future = branch.folder + "/future.yaml";
  branch.disk_before = branch.folder + "/disk";
  // The old run from its power-on disk, so that its replay meets the same
  // log; its last screen is what the replay must show again.
  scenario::SessionRecorder recorder(journal_, state.PowerOnDisk());
  recorder.SetTitle("The run a take-over left at " + VirtualTime(branch.old_end) +
                        ", from its power-on; replay it with --scenario.",
                    "the run left at " + VirtualTime(branch.old_end));
  if (!host::WriteFile(branch.future, recorder.Yaml(machine_.Now(), std::nullopt, &machine_.GetScreen()), error)) {
    return std::nullopt;
  }
  if (std::error_code ec; !std::filesystem::create_directory(branch.disk_before, ec)) {
    *error = "cannot make the folder " + branch.disk_before + ": " + ec.message();
    return std::nullopt;
  }
  if (!journal::CopyBoardFiles(".", branch.disk_before, error)) return std::nullopt;

  // Nothing watches the old board while it goes: its tasks unwind with the
  // disk unpowered.
  std::destroy_at(&mark_capture_);
  // The captures were built on the machine, so they go before it, in reverse order of their
  // construction.
  std::destroy_at(&capture_);
  machine_.PowerOff();
  std::destroy_at(&machine_);
  std::string restore_error;
  const bool restored = journal::CopyBoardFiles(state.PowerOnDisk(), ".", &restore_error);
  std::construct_at(&machine_, journal_.board);
  // Finds the first input later than t, so one at exactly t is kept: inputs at 5, 10, 10 and 12
  // cut at 10 leave the first three. The search needs the inputs in time order.
  auto later = std::upper_bound(journal_.inputs.begin(), journal_.inputs.end(), t,
                                [](sim::Nanos at, const journal::Input& input) { return at < input.time; });
  journal_.inputs.erase(later, journal_.inputs.end());
  marks_.CutAfter(t);
  branch.diverged = restored ? journal::ReplayInto(machine_, journal_, main_routine, t)
                             : "the disk could not be given its power-on files: " + restore_error;
  // Attached only after the replay, so that the inputs fed back from the journal are not captured
  // into it a second time.
  std::construct_at(&capture_, machine_, journal_);
  std::construct_at(&mark_capture_, machine_, marks_);
  return branch;
}

}  // namespace launcher
