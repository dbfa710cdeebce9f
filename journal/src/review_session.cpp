#include "journal/review_session.h"

#include <algorithm>

#include "checkpoint_tree.h"
#include "replayer.h"

namespace journal {

ReviewSession::ReviewSession(const Journal& journal, std::string power_on_disk, MainRoutine main_routine,
                             LiveBoard live)
    : journal_(journal),
      power_on_disk_(std::move(power_on_disk)),
      main_routine_(std::move(main_routine)),
      live_(std::move(live)) {}

ReviewSession::~ReviewSession() = default;

BoardView ReviewSession::Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t) {
  Replayer replayer(journal, main_routine);
  replayer.RunTo(t);
  return replayer.View();
}

void ReviewSession::SetCheckpoints(sim::Nanos interval, int most) {
  interval_ = interval;
  most_ = most;
  if (tree_) tree_->SetCheckpoints(interval, most);
}

CheckpointTree& ReviewSession::Tree() {
  if (!tree_) {
    tree_ = std::make_unique<CheckpointTree>(journal_, power_on_disk_, main_routine_, end_);
    tree_->SetCheckpoints(interval_, most_);
  }
  tree_->Extend(end_);
  return *tree_;
}

bool ReviewSession::Hold(sim::Nanos at, sim::Nanos end, std::string note, std::string* error) {
  held_ = true;
  note_ = std::move(note);
  end_ = end;
  reviewing_ = true;
  ++version_;
  return Seek(at, error) != nullptr;
}

bool ReviewSession::Enter(std::string* error) {
  if (reviewing_) return true;
  if (live_.hold) live_.hold(true);
  end_ = live_.now ? live_.now() : end_;
  reviewing_ = true;
  ++version_;
  // One tree for the whole run: its checkpoints serve every later pause.
  if (!Show(Tree().Run({false, end_, 0}, error))) {
    GoLive();
    return false;
  }
  return true;
}

const BoardView* ReviewSession::Show(std::optional<BoardView> view) {
  if (!view) return nullptr;
  shown_ = std::move(view);
  ++version_;
  return &*shown_;
}

const BoardView* ReviewSession::Pause(std::string* error) {
  if (!Enter(error)) return nullptr;
  return Shown();
}

const BoardView* ReviewSession::Seek(sim::Nanos t, std::string* error) {
  if (!Enter(error)) return nullptr;
  return Show(Tree().Run({false, std::clamp<sim::Nanos>(t, 0, end_), 0}, error));
}

// Each input is a stop of its own, keys typed at one instant too: the
// board with the first k taken, at the k-th's instant, before the next is.
const BoardView* ReviewSession::StepInputs(int count, std::string* error) {
  if (!Enter(error)) return nullptr;
  if (count == 0) return Shown();
  const auto& in = journal_.inputs;
  const std::int64_t taken = static_cast<std::int64_t>(std::min(shown_->inputs_taken, in.size()));
  const auto instant = [&](std::int64_t k) { return k > 0 ? in[static_cast<std::size_t>(k - 1)].time : 0; };
  std::int64_t stop = taken;
  if (count > 0) {
    // None after the one shown: the instant stays.
    if (taken == static_cast<std::int64_t>(in.size())) return Seek(shown_->time, error);
    stop = std::min<std::int64_t>(taken + count, static_cast<std::int64_t>(in.size()));
  } else {
    // Shown past its stop, the stop itself is the first one back.
    stop = std::clamp<std::int64_t>(taken + count + (shown_->time > instant(taken) ? 1 : 0), 0, taken);
  }
  return Show(Tree().Run({false, instant(stop), 0, static_cast<std::uint64_t>(stop)}, error));
}

const BoardView* ReviewSession::StepTime(sim::Nanos ns, std::string* error) {
  if (!Enter(error)) return nullptr;
  const sim::Nanos now = shown_ ? shown_->time : end_;
  // Clamped before the sum, which could overflow.
  return Seek(ns >= end_ - now ? end_ : ns <= -now ? 0 : now + ns, error);
}

const BoardView* ReviewSession::StepEvents(int count, std::string* error) {
  if (!Enter(error)) return nullptr;
  const std::int64_t target = static_cast<std::int64_t>(shown_->event_index) + count;
  return Show(Tree().Run({true, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0))}, error));
}

bool ReviewSession::GoLive() {
  if (held_) return false;
  if (!reviewing_) return true;
  reviewing_ = false;
  shown_.reset();
  ++version_;
  if (live_.hold) live_.hold(false);
  return true;
}

std::optional<Branch> ReviewSession::TakeOver(std::string* error) {
  if (!CanTakeOver()) {
    *error = live_.take_over_refused;
    return std::nullopt;
  }
  const BoardView* view = Shown();
  if (!view) {
    *error = "no instant is under review";
    return std::nullopt;
  }
  std::optional<Branch> branch = live_.take_over(view->time, error);
  if (!branch) return std::nullopt;
  // The journal was cut at the instant: the checkpoints are of a past that
  // is no longer this run's.
  tree_.reset();
  GoLive();
  return branch;
}

std::vector<int> ReviewSession::Processes() const { return tree_ ? tree_->Processes() : std::vector<int>{}; }

std::size_t ReviewSession::ProcessBytes() const { return tree_ ? tree_->ProcessBytes() : 0; }

int ReviewSession::Checkpoints() const { return tree_ ? tree_->Checkpoints() : 0; }

void ReviewSession::FinishCheckpoints() {
  if (tree_) tree_->FinishCheckpoints();
}

}  // namespace journal
