// The external signal at the I/O card's counter input.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim {

// The frequency wandering around its set value: every `every` a new one,
// drawn from the seed, within the set value plus or minus amplitude_hz.
// The same seed gives the same wander on every run.
struct Jitter {
  std::uint32_t amplitude_hz = 0;  // 0: none
  Nanos every = 10 * kMillisecond;
  std::uint64_t seed = 0;
  bool operator==(const Jitter&) const = default;
};

// The signal at the card's counter input: a square wave counted in whole
// periods. Changing the frequency keeps the phase, so the count is
// continuous across the change.
class Signal {
 public:
  // Period counts wrap at this; both 65536 and 10000 divide it, so a binary
  // or BCD counter can take differences of them.
  static constexpr std::uint64_t kPeriodModulus = 65536ull * 625ull;

  explicit Signal(std::uint32_t hz) : hz_(hz), now_hz_(hz) {}
  // The set frequency, whatever the jitter makes of it.
  std::uint32_t Hz() const { return hz_; }
  void SetHz(std::uint32_t hz, Nanos now);
  const sim::Jitter& Jitter() const { return jitter_; }
  void SetJitter(const sim::Jitter& jitter, Nanos now);
  // Periods completed since power-on, modulo kPeriodModulus. Asked at times
  // that never go back.
  std::uint64_t Periods(Nanos now) const {
    std::uint64_t periods;
    if (QuickPeriods(now, periods)) [[likely]] return periods;
    return PeriodsAfter(now);
  }
  // Periods(now), if it is quick to work out: at the instant last asked
  // (the counter is read several times at one), or within a second of it
  // with no change of the wander between (the program's gate). Inline, so
  // that a caller can keep the rest out of line.
  bool QuickPeriods(Nanos now, std::uint64_t& periods) const {
    if (now == asked_at_) {
      periods = asked_periods_;
      return true;
    }
    const auto elapsed = static_cast<std::uint64_t>(now - anchor_);
    if (elapsed >= kPeriod || next_change_ <= now) return false;
    // Below 4.4e18: no overflow, and past the modulus once in many asks.
    std::uint64_t phase = phase_ + now_hz_ * elapsed;
    if (phase >= kPhaseModulus) [[unlikely]] phase %= kPhaseModulus;
    periods = Take(now, phase);
    return true;
  }
  // The frequency the wander has reached at now.
  std::uint32_t HzAt(Nanos now) const;

 private:
  static constexpr std::uint64_t kPeriod = 1'000'000'000;  // one period, in Hz x ns
  static constexpr std::uint64_t kPhaseModulus = kPeriodModulus * kPeriod;

  // Phase in Hz x ns: one period is 1e9.
  std::uint64_t PhaseAt(Nanos now) const;
  std::uint64_t PeriodsAfter(Nanos now) const;
  // Anchors at now, with the phase there, and keeps the answer for the next
  // ask at now: anchoring at each ask keeps the time since the anchor short.
  std::uint64_t Take(Nanos now, std::uint64_t phase) const {
    phase_ = phase;
    anchor_ = now;
    asked_at_ = now;
    asked_periods_ = phase / kPeriod;
    return asked_periods_;
  }
  // Moves the anchor over each change of the wander up to now.
  void Follow(Nanos now) const {
    if (next_change_ <= now) FollowChanges(now);
  }
  void FollowChanges(Nanos now) const;
  // Takes the phase at now as the anchor.
  void Anchor(Nanos now) const;
  std::uint32_t Wander(std::uint64_t step) const;

  std::uint32_t hz_;
  sim::Jitter jitter_;
  // The wander is worked out as time is asked for.
  mutable std::uint32_t now_hz_;
  mutable Nanos anchor_ = 0;
  mutable std::uint64_t phase_ = 0;  // at anchor_, modulo kPeriodModulus periods
  mutable std::uint64_t step_ = 0;
  mutable Nanos next_change_ = kNever;
  mutable Nanos asked_at_ = -1;
  mutable std::uint64_t asked_periods_ = 0;
};

}  // namespace sim
