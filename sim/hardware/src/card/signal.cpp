#include "sim/signal.h"

namespace sim {

namespace {

constexpr std::uint64_t kPeriod = 1'000'000'000;  // one period, in Hz x ns
constexpr std::uint64_t kPhaseModulus = Signal::kPeriodModulus * kPeriod;

}  // namespace

std::uint64_t Signal::PhaseAt(Nanos now) const {
  const std::uint64_t elapsed = static_cast<std::uint64_t>(now - anchor_);
  const std::uint64_t seconds = elapsed / kPeriod;
  const std::uint64_t rest = elapsed % kPeriod;
  // hz x elapsed would overflow after hours: whole seconds give hz x seconds
  // whole periods, the rest is below 4.3e18.
  const std::uint64_t whole =
      (hz_ % kPeriodModulus) * (seconds % kPeriodModulus) % kPeriodModulus * kPeriod;
  const std::uint64_t part = hz_ * rest % kPhaseModulus;
  return (phase_ + whole + part) % kPhaseModulus;
}

void Signal::SetHz(std::uint32_t hz, Nanos now) {
  phase_ = PhaseAt(now);
  anchor_ = now;
  hz_ = hz;
}

std::uint64_t Signal::Periods(Nanos now) const { return PhaseAt(now) / kPeriod; }

}  // namespace sim
