// The PC's battery clock: local time set at power-on, running with virtual
// time.
#pragma once

#include <cstdint>

#include "sim/event_queue.h"

namespace sim {

struct DateTime {
  int year = 2003, month = 10, day = 27, hour = 14, minute = 5, second = 9;
  int day_of_week = 0;  // 0 Sunday; ignored when setting the clock
};

class RealTimeClock {
 public:
  RealTimeClock(const EventQueue& clock, const DateTime& at_power_on);
  DateTime Now() const;

 private:
  const EventQueue& clock_;
  std::int64_t epoch_;  // power-on local time, seconds since 1970
  // The date of the day Now() last fell on, counted from 1970-01-01, and
  // the virtual instant it was last asked at and its answer.
  mutable std::int64_t day_ = INT64_MIN;
  mutable DateTime date_;
  mutable Nanos asked_at_ = -1;
  mutable DateTime now_;
};

}  // namespace sim
