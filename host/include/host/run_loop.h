// Drives a started machine: jumps from event to event in fast mode, or paces
// virtual time to the wall clock, and feeds host input in at the virtual
// instant that matches its arrival.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/common_options.h"
#include "sim/time.h"

namespace sim {
class Machine;
}

namespace host {

// Wall time in nanoseconds on a monotonic clock.
using WallNanos = std::int64_t;

// The wall clock and the wait for input, apart so that tests can script them.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual WallNanos Now() = 0;
  // Blocks until a descriptor is readable (revents set) or the deadline
  // passes; no deadline: wait for input only.
  virtual void Wait(std::span<pollfd> fds, std::optional<WallNanos> deadline) = 0;
};

// ppoll on the steady clock.
class PollWaiter : public Waiter {
 public:
  WallNanos Now() override;
  void Wait(std::span<pollfd> fds, std::optional<WallNanos> deadline) override;
};

// Wall time against virtual time at a ratio. Fixed to one instant pair;
// re-fixed when the host fell far behind (suspended, or slower than the
// ratio asks), so that the board does not race to catch up.
class Pacer {
 public:
  explicit Pacer(double ratio) : ratio_(ratio) {}
  void Anchor(WallNanos wall, sim::Nanos virtual_time);
  WallNanos WallFor(sim::Nanos virtual_time) const;
  sim::Nanos VirtualFor(WallNanos wall) const;
  // wall is now and virtual_time the next instant due: re-anchors if that
  // instant's wall time is more than kMaxLag in the past.
  void KeepUp(WallNanos wall, sim::Nanos virtual_time);

  static constexpr WallNanos kMaxLag = 1'000'000'000;

 private:
  double ratio_;
  WallNanos wall0_ = 0;
  sim::Nanos virtual0_ = 0;
};

class RunLoop {
 public:
  enum class Stop {
    kEnded,   // the program ended (or a fatal error ended it)
    kStopAt,  // virtual time reached the limit
    kQuit,    // RequestQuit
    kSignal,  // a terminating signal; see signal()
    kIdle,    // nothing scheduled and no input that could change that
  };

  RunLoop(sim::Machine& machine, Speed speed, Waiter& waiter);

  void SetStopAt(sim::Nanos t) { stop_at_ = t; }
  // Called with the machine advanced to the input's arrival.
  void AddInput(int fd, std::function<void()> on_ready);
  // The signal pipe: take() returns the signals caught; the run stops on any
  // for which on_signal returns true (or which it does not look at). Once
  // a loop: a second watcher cannot go on.
  void WatchSignals(int fd, std::function<std::vector<int>()> take,
                    std::function<bool(int)> on_signal = {});
  // Before the loop blocks, and in fast mode every kRefresh of wall time:
  // the moment for the front ends to draw, in the order they were added.
  void AddBeforeWait(std::function<void()> fn) { before_wait_.push_back(std::move(fn)); }
  // From now on; the pacing starts afresh at this instant.
  void SetSpeed(Speed speed);
  Speed speed() const { return speed_; }
  // Paused, the board's clock stands still while inputs and signals are
  // still taken, even once its program has ended; the pacing starts afresh
  // when it goes on.
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  void RequestQuit() { quit_ = true; }

  Stop Run();
  int signal() const { return signal_; }

  static constexpr WallNanos kRefresh = 16'000'000;
  static constexpr WallNanos kFastInputCheck = 1'000'000;
  // A wait that ends this long after its deadline was a stop of the process,
  // not a slow host.
  static constexpr WallNanos kOversleep = 100'000'000;
  // The longest fast stretch between two looks at the input, in virtual time.
  static constexpr sim::Nanos kMaxStretch = 3600 * sim::kSecond;

 private:
  struct Input {
    int fd;
    std::function<void()> on_ready;
  };
  std::optional<Stop> Stopped() const;
  // Waits up to deadline; on input, advances the machine to its arrival and
  // dispatches it (true). limit caps the arrival's virtual time.
  bool WaitAndDispatch(std::optional<WallNanos> deadline, sim::Nanos limit);
  // Fast: runs through target, and on for as long a stretch of virtual time
  // as the wall time the last ones took allows.
  void RunStretch(sim::Nanos target, WallNanos started);
  void Dispatch(std::span<const pollfd> fds);
  void BeforeWait();

  sim::Machine& machine_;
  Speed speed_;
  Waiter& waiter_;
  Pacer pacer_;
  std::optional<sim::Nanos> stop_at_;
  std::vector<Input> inputs_;
  int signal_fd_ = -1;
  std::function<std::vector<int>()> take_signals_;
  std::function<bool(int)> on_signal_;
  std::vector<std::function<void()>> before_wait_;
  sim::Nanos stretch_ = 0;  // fast: how far past the next event a run may go
  bool quit_ = false;
  bool paused_ = false;
  int signal_ = 0;
};

}  // namespace host
