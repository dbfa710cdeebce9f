#include "journal/review_session.h"

#include <algorithm>
#include <iterator>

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

const BoardView* ReviewSession::StepInputs(int count, std::string* error) {
  if (!Enter(error)) return nullptr;
  const sim::Nanos now = shown_ ? shown_->time : end_;
  const auto& in = journal_.inputs;
  auto after = [](sim::Nanos t, const Input& i) { return t < i.time; };
  auto before = [](const Input& i, sim::Nanos t) { return i.time < t; };
  sim::Nanos target = now;
  if (count > 0) {
    auto it = std::upper_bound(in.begin(), in.end(), now, after);
    for (int k = 0; k < count && it != in.end(); ++k) {
      target = it->time;
      it = std::upper_bound(it, in.end(), target, after);
    }
  } else {
    auto it = std::lower_bound(in.begin(), in.end(), now, before);
    target = 0;
    for (int k = 0; k < -count; ++k) {
      if (it == in.begin()) {
        target = 0;
        break;
      }
      target = std::prev(it)->time;
      it = std::lower_bound(in.begin(), it, target, before);
    }
  }
  return Seek(target, error);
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
