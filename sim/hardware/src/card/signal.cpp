#include "sim/signal.h"

#include <algorithm>

#include "sim/random.h"

namespace sim {

std::uint64_t Signal::PhaseAt(Nanos now) const {
  const std::uint64_t elapsed = static_cast<std::uint64_t>(now - anchor_);
  if (elapsed < kPeriod) return (phase_ + now_hz_ * elapsed) % kPhaseModulus;
  const std::uint64_t seconds = elapsed / kPeriod;
  const std::uint64_t rest = elapsed % kPeriod;
  // hz x elapsed would overflow after hours: whole seconds give hz x seconds
  // whole periods, the rest is below 4.3e18.
  const std::uint64_t whole =
      (now_hz_ % kPeriodModulus) * (seconds % kPeriodModulus) % kPeriodModulus * kPeriod;
  const std::uint64_t part = now_hz_ * rest % kPhaseModulus;
  return (phase_ + whole + part) % kPhaseModulus;
}

std::uint32_t Signal::Wander(std::uint64_t step) const {
  if (jitter_.amplitude_hz == 0 || hz_ == 0) return hz_;
  // Each step its own stream of the seed: the wander is asked at any step.
  const std::int64_t offset =
      Random(jitter_.seed, step).Between(-std::int64_t{jitter_.amplitude_hz}, jitter_.amplitude_hz);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{hz_} + offset));
}

void Signal::Anchor(Nanos now) const {
  phase_ = PhaseAt(now);
  anchor_ = now;
  asked_at_ = -1;
}

void Signal::FollowChanges(Nanos now) const {
  while (next_change_ <= now) {
    // The time up to the change still counts at the old frequency, so this must come before
    // now_hz_ is replaced.
    Anchor(next_change_);
    now_hz_ = Wander(++step_);
    next_change_ += jitter_.every;
  }
}

void Signal::SetHz(std::uint32_t hz, Nanos now) {
  Follow(now);
  Anchor(now);
  hz_ = hz;
  now_hz_ = Wander(step_);
}

void Signal::SetJitter(const sim::Jitter& jitter, Nanos now) {
  Follow(now);
  Anchor(now);
  jitter_ = jitter;
  step_ = 0;
  next_change_ = jitter.amplitude_hz > 0 && jitter.every > 0 ? now + jitter.every : kNever;
  now_hz_ = Wander(0);
}

std::uint64_t Signal::PeriodsAfter(Nanos now) const {
  Follow(now);
  return Take(now, PhaseAt(now));
}

std::uint32_t Signal::HzAt(Nanos now) const {
  Follow(now);
  return now_hz_;
}

}  // namespace sim
