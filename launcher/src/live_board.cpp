#include "launcher/live_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "host/output_file.h"
#include "scenario/session_recorder.h"
#include "virtual_time.h"

namespace launcher {

LiveBoard::LiveBoard(journal::Journal& journal, journal::Marks& marks)
    : journal_(journal), marks_(marks), machine_(std::in_place, journal.board) {
  capture_.emplace(*machine_, journal_);
  mark_capture_.emplace(*machine_, marks_);
}

std::string TookOverText(const Branch& branch) {
  return "took over at " + VirtualTime(branch.from) + " from " + VirtualTime(branch.old_end) +
         ": the run left behind replays with --scenario " + branch.future + "; its disk is in " +
         branch.disk_before + (branch.diverged.empty() ? "" : "; " + branch.diverged);
}

void LiveBoard::TearDown() {
  // Nothing watches the old board while it goes: its tasks unwind with the
  // disk unpowered.
  mark_capture_.reset();
  capture_.reset();
  if (machine_) machine_->PowerOff();
  machine_.reset();
}

std::string LiveBoard::Rebuild(sim::Nanos t, const journal::StateFolder& state,
                               const std::function<int()>& main_routine, bool cut, const std::string& saved) {
  TearDown();
  // The new files are made beside the old ones, which stay whole until each
  // is renamed over: a run cut short anywhere leaves one or the other.
  std::string restore_error;
  bool restored = journal::BeginBoardFiles(".", state.PowerOnDisk(), saved, &restore_error);
  if (at_step_) at_step_("made");
  if (before_build_) before_build_();
  machine_.emplace(journal_.board);
  std::string diverged;
  if (!restored) {
    diverged = "the disk could not be given its power-on files: " + restore_error;
  } else {
    const int disk = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (disk < 0 || ::chdir(journal::kTakeOverFolder) != 0) {
      if (disk >= 0) ::close(disk);
      throw std::runtime_error(std::string("cannot enter ") + journal::kTakeOverFolder + ": " + std::strerror(errno));
    }
    // Back in the disk's folder however the replay ends.
    struct Back {
      int fd;
      ~Back() {
        [[maybe_unused]] const int back = ::fchdir(fd);
        ::close(fd);
      }
    } back{disk};
    diverged = journal::ReplayInto(*machine_, journal_, main_routine, t);
  }
  if (restored) {
    if (at_step_) at_step_("replayed");
    if (!journal::CompleteBoardFiles(".", &restore_error, at_step_)) {
      diverged = "the disk could not be given its new files: " + restore_error;
    }
  }
  capture_.emplace(*machine_, journal_);
  mark_capture_.emplace(*machine_, marks_);
  // Last, so that a build that throws leaves the journal whole.
  if (cut) {
    auto later = std::upper_bound(journal_.inputs.begin(), journal_.inputs.end(), t,
                                  [](sim::Nanos at, const journal::Input& input) { return at < input.time; });
    journal_.inputs.erase(later, journal_.inputs.end());
    marks_.CutAfter(t);
  }
  return diverged;
}

std::optional<Branch> LiveBoard::TakeOver(sim::Nanos t, journal::StateFolder& state,
                                          const std::function<int()>& main_routine, std::string* error) {
  if (machine_->Ended()) {
    *error = "the board has stopped";
    return std::nullopt;
  }
  if (t < 0 || t > machine_->Now()) {
    *error = "the board can only go on from an instant it has passed";
    return std::nullopt;
  }
  Branch branch;
  branch.from = t;
  branch.old_end = machine_->Now();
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
  const std::string future = recorder.Yaml(machine_->Now(), std::nullopt, scenario::EndOf(*machine_));
  if (!host::WriteFile(branch.future, future, error)) {
    return std::nullopt;
  }
  if (std::error_code ec; !std::filesystem::create_directory(branch.disk_before, ec)) {
    *error = "cannot make the folder " + branch.disk_before + ": " + ec.message();
    return std::nullopt;
  }
  if (!journal::CopyBoardFiles(".", branch.disk_before, error)) return std::nullopt;

  try {
    branch.diverged = Rebuild(t, state, main_routine, true, branch.disk_before);
  } catch (const std::exception& e) {
    *error = std::string("cannot build the board again: ") + e.what() + "; it goes on from where it was";
    // The old run, from power-on to where it was, in the new one's place;
    // its journal was not cut, so nothing was left behind.
    Rebuild(branch.old_end, state, main_routine, false, branch.disk_before);
    std::error_code ec;
    std::filesystem::remove_all(branch.folder, ec);
    return std::nullopt;
  }
  return branch;
}

}  // namespace launcher
