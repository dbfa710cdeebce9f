// The external signal at the I/O card's counter input.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim {

// The signal at the card's counter input: a square wave counted in whole
// periods. Changing the frequency keeps the phase, so the count is
// continuous across the change.
class Signal {
 public:
  // Period counts wrap at this; both 65536 and 10000 divide it, so a binary
  // or BCD counter can take differences of them.
  static constexpr std::uint64_t kPeriodModulus = 65536ull * 625ull;

  explicit Signal(std::uint32_t hz) : hz_(hz) {}
  std::uint32_t Hz() const { return hz_; }
  void SetHz(std::uint32_t hz, Nanos now);
  // Periods completed since power-on, modulo kPeriodModulus.
  std::uint64_t Periods(Nanos now) const;

 private:
  // Phase in Hz x ns: one period is 1e9.
  std::uint64_t PhaseAt(Nanos now) const;

  std::uint32_t hz_;
  Nanos anchor_ = 0;
  std::uint64_t phase_ = 0;  // at anchor_, modulo kPeriodModulus periods
};

}  // namespace sim
