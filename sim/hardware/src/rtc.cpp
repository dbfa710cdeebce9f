/*
 * Derives calendar time from the power-on date plus the event queue's virtual time, so the host's
 * clock plays no part.
 */
#include "sim/rtc.h"

#include <ctime>

namespace sim {

RealTimeClock::RealTimeClock(const EventQueue& clock, const DateTime& at_power_on)
    : clock_(clock) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  tm.tm_year = at_power_on.year - 1900;
  tm.tm_mon = at_power_on.month - 1;
  tm.tm_mday = at_power_on.day;
  tm.tm_hour = at_power_on.hour;
  tm.tm_min = at_power_on.minute;
  tm.tm_sec = at_power_on.second;
  // The clock holds local time; keep it free of the host's zone rules.
  epoch_ = ::timegm(&tm);
}

DateTime RealTimeClock::Now() const {
  // Part seconds are dropped: 1.9 s after power-on reads as one second later.
  const std::time_t t = static_cast<std::time_t>(epoch_ + clock_.Now() / kSecond);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  DateTime now;
  now.year = tm.tm_year + 1900;
  now.month = tm.tm_mon + 1;
  now.day = tm.tm_mday;
  now.hour = tm.tm_hour;
  now.minute = tm.tm_min;
  now.second = tm.tm_sec;
  now.day_of_week = tm.tm_wday;
  return now;
}

}  // namespace sim
