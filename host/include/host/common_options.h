// The option values every front end reads the same way: durations, speeds
// and the board's clock.
#pragma once

#include <optional>
#include <string_view>

#include "sim/time.h"

namespace sim {
struct MachineConfig;
}

namespace host {

// How virtual time relates to the wall clock.
struct Speed {
  bool fast = false;   // jump from event to event
  double ratio = 1.0;  // otherwise: virtual seconds per wall second
  bool operator==(const Speed&) const = default;
};

struct ClockTime {
  int year, month, day, hour, minute, second;
  bool operator==(const ClockTime&) const = default;
};

// The longest duration anywhere (a wait, a timeout, --stop-at): 1000 hours
// of virtual time, which also keeps a sum of many in range.
constexpr sim::Nanos kMaxDuration = 1000 * 3600 * sim::kSecond;
// Ratios to real time: a thousandth to a thousand times, where the pacing's
// arithmetic stays exact enough and in range.
constexpr double kMinSpeedRatio = 0.001;
constexpr double kMaxSpeedRatio = 1000;

// "10s", "250ms", "1.5min": a number and a unit (us, ms, s, min, h); or
// "1:30:00", "00:00:10.5" as H:MM:SS. At most kMaxDuration.
std::optional<sim::Nanos> ParseDuration(std::string_view text);
// "realtime", "fast", or a ratio such as "2" or "0.5".
std::optional<Speed> ParseSpeed(std::string_view text);
// The ratio as a speed, if it is within the bounds.
std::optional<Speed> SpeedOfRatio(double ratio);
// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS", a real date from 1980 to
// 2099.
std::optional<ClockTime> ParseClock(std::string_view text);

// What the parsers take, for the messages that turn a value down.
inline constexpr const char* kDurationForms =
    "a duration up to 1000h: a number with a unit (us, ms, s, min, h), e.g. 250ms, or HH:MM:SS";
inline constexpr const char* kClockForms =
    "a date and time \"YYYY-MM-DD HH:MM:SS\" (or with T for the space) from 1980 to 2099";

ClockTime HostLocalTimeNow();
void ApplyClock(const ClockTime& clock, sim::MachineConfig* config);

}  // namespace host
