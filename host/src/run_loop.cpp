#include "host/run_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "host/signals.h"
#include "sim/host_hooks.h"
#include "sim/machine.h"

namespace host {

WallNanos PollWaiter::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PollWaiter::Wait(std::span<pollfd> fds, std::optional<WallNanos> deadline) {
  for (pollfd& p : fds) p.revents = 0;
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (deadline) {
    // A deadline already past gives a zero timeout, so ppoll polls once and returns. With 1.5 s
    // left, the fields below become 1 s and 500'000'000 ns.
    WallNanos left = std::max<WallNanos>(0, *deadline - Now());
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    timeout_ptr = &timeout;
  }
  // A signal's handler writes to its pipe, which is one of fds: EINTR needs
  // no handling beyond returning.
  ::ppoll(fds.data(), fds.size(), timeout_ptr, nullptr);
}

void Pacer::Anchor(WallNanos wall, sim::Nanos virtual_time) {
  wall0_ = wall;
  virtual0_ = virtual_time;
}

namespace {

// A program's delay may lie centuries ahead; its wall time then stays far
// off instead of overflowing.
std::int64_t Saturated(long double base, long double offset) {
  // Half the range leaves room to subtract the result from a clock reading, as KeepUp does,
  // without overflow.
  constexpr long double kLimit = static_cast<long double>(INT64_MAX / 2);
  return static_cast<std::int64_t>(std::clamp(base + offset, -kLimit, kLimit));
}

}  // namespace

// At ratio 2, an instant 10 ms of virtual time past the anchor falls 5 ms of wall time past it;
// VirtualFor is the inverse.
WallNanos Pacer::WallFor(sim::Nanos virtual_time) const {
  return Saturated(wall0_, static_cast<long double>(virtual_time - virtual0_) / ratio_);
}

sim::Nanos Pacer::VirtualFor(WallNanos wall) const {
  return Saturated(virtual0_, static_cast<long double>(wall - wall0_) * ratio_);
}

// A lag beyond kMaxLag is dropped, not caught up: the target instant becomes due now, and later
// ones are paced from here.
void Pacer::KeepUp(WallNanos wall, sim::Nanos virtual_time) {
  if (wall - WallFor(virtual_time) > kMaxLag) Anchor(wall, virtual_time);
}

RunLoop::RunLoop(sim::Machine& machine, Speed speed, Waiter& waiter)
    : machine_(machine), speed_(speed), waiter_(waiter), pacer_(speed.ratio) {}

void RunLoop::AddInput(int fd, std::function<void()> on_ready) {
  inputs_.push_back({fd, std::move(on_ready)});
}

void RunLoop::WatchSignals(int fd, std::function<std::vector<int>()> take,
                           std::function<bool(int)> on_signal) {
  // One owner, not a list: take() drains the one pipe, so a second taker
  // would get none of the signals the first one waits for.
  if (signal_fd_ >= 0) sim::CannotGoOn("boardctl: the run loop's signals are watched already");
  signal_fd_ = fd;
  take_signals_ = std::move(take);
  on_signal_ = std::move(on_signal);
}

void RunLoop::SetSpeed(Speed speed) {
  speed_ = speed;
  stretch_ = 0;
  pacer_ = Pacer(speed.ratio);
  pacer_.Anchor(waiter_.Now(), machine_.Now());
}

void RunLoop::SetPaused(bool paused) {
  if (paused_ && !paused) pacer_.Anchor(waiter_.Now(), machine_.Now());
  paused_ = paused;
  stretch_ = 0;
}

void RunLoop::BeforeWait() {
  for (const auto& fn : before_wait_) fn();
}

std::optional<RunLoop::Stop> RunLoop::Stopped() const {
  // Held still, a board whose program has ended can still be looked at.
  if (machine_.Ended() && !paused_) return Stop::kEnded;
  if (signal_ != 0) return Stop::kSignal;
  if (quit_) return Stop::kQuit;
  if (stop_at_ && machine_.Now() >= *stop_at_) return Stop::kStopAt;
  return std::nullopt;
}

void RunLoop::Dispatch(std::span<const pollfd> fds) {
  for (const pollfd& p : fds) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (p.fd == signal_fd_) {
      for (int sig : take_signals_()) {
        // Without on_signal_ every signal stops the loop; with it, only those it returns true for.
        // The first to do so is kept as the reason.
        if ((!on_signal_ || on_signal_(sig)) && signal_ == 0) signal_ = sig;
      }
      continue;
    }
    for (Input& input : inputs_) {
      // Asked anew for each input, since an earlier callback may have ended the machine or changed
      // the pause.
      if (input.fd == p.fd && (!machine_.Ended() || paused_)) input.on_ready();
    }
  }
}

void RunLoop::RunStretch(sim::Nanos target, WallNanos started) {
  // Nothing from outside gets in before the next look at the input, so the
  // board may run on past its next event: a lone task's delays then end
  // inside their calls, with no round through the host for each. The
  // stretch is sized to take well under the time between looks.
  const sim::Nanos from = machine_.Now();
  const sim::Nanos end = std::min(stop_at_.value_or(sim::kNever), from + stretch_);
  const sim::Nanos limit = std::max(target, end);
  machine_.RunUntil(limit);
  const WallNanos took = waiter_.Now() - started;
  const sim::Nanos ran = limit - from;
  if (took < kFastInputCheck / 4) {
    stretch_ = std::min(kMaxStretch, 2 * std::max<sim::Nanos>(ran, stretch_));
  } else if (took > kFastInputCheck / 2) {
    stretch_ = ran / 2;
  }
}

bool RunLoop::WaitAndDispatch(std::optional<WallNanos> deadline, sim::Nanos limit) {
  std::vector<pollfd> fds;
  if (signal_fd_ >= 0) fds.push_back({signal_fd_, POLLIN, 0});
  for (const Input& input : inputs_) fds.push_back({input.fd, POLLIN, 0});
  waiter_.Wait(fds, deadline);
  // Stopped (SIGSTOP, a suspended terminal, a debugger): the board goes on
  // from where it was, at most up to the instant it waited for.
  const WallNanos woke = waiter_.Now();
  const std::optional<WallNanos> continued = TakeContinued();
  if (!speed_.fast && continued && !deadline) {
    pacer_.Anchor(std::min(*continued, woke), machine_.Now());
  } else if (!speed_.fast && deadline && (continued || woke - *deadline > kOversleep)) {
    pacer_.Anchor(woke, limit);
  }
  bool any = std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; });
  if (!any) return false;
  if (!speed_.fast) {
    sim::Nanos arrival = std::clamp(pacer_.VirtualFor(waiter_.Now()), machine_.Now(), limit);
    machine_.RunUntil(arrival);
  }
  Dispatch(fds);
  return true;
}

RunLoop::Stop RunLoop::Run() {
  pacer_.Anchor(waiter_.Now(), machine_.Now());
  WallNanos last_check = waiter_.Now();
  WallNanos last_refresh = last_check;
  while (true) {
    machine_.Settle();
    if (auto stop = Stopped()) return *stop;
    if (paused_) {
      BeforeWait();
      WaitAndDispatch(std::nullopt, machine_.Now());
      continue;
    }
    sim::Nanos target = std::min(machine_.NextEventTime(), stop_at_.value_or(sim::kNever));
    if (target == sim::kNever && inputs_.empty()) return Stop::kIdle;

    if (speed_.fast) {
      WallNanos now = waiter_.Now();
      if (target == sim::kNever) {
        BeforeWait();
        if (WaitAndDispatch(std::nullopt, machine_.Now())) stretch_ = 0;
        continue;
      }
      // Input and drawing at a wall-clock pace, not at every event.
      if (now - last_check >= kFastInputCheck) {
        last_check = now;
        if (!before_wait_.empty() && now - last_refresh >= kRefresh) {
          last_refresh = now;
          BeforeWait();
        }
        // What the input sets off may cost more than the stretch before.
        if (WaitAndDispatch(now, machine_.Now())) stretch_ = 0;
        continue;
      }
      RunStretch(target, now);
      continue;
    }

    std::optional<WallNanos> deadline;
    if (target != sim::kNever) {
      pacer_.KeepUp(waiter_.Now(), target);
      deadline = pacer_.WallFor(target);
    }
    BeforeWait();
    // A deadline already past still polls once, so input and signals get in.
    WaitAndDispatch(deadline, target);
    const WallNanos woke = waiter_.Now();
    if (deadline && woke >= *deadline) {
      // Whatever else the wall clock has reached runs too, in one go, unless
      // the host stood still meanwhile (the next wait re-anchors then).
      const sim::Nanos reached = woke - *deadline <= kOversleep ? pacer_.VirtualFor(woke) : target;
      machine_.RunUntil(std::clamp(reached, target, stop_at_.value_or(sim::kNever)));
    }
  }
}

}  // namespace host
