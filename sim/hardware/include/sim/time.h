// Virtual time of the simulated PC, in nanoseconds since power-on.
#pragma once

#include <cstdint>

namespace sim {

using Nanos = std::int64_t;

constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kNever = INT64_MAX;

}  // namespace sim
