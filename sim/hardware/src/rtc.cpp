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

namespace {

// Days since 1970-01-01 as a date of the proleptic Gregorian calendar, in
// eras of 400 years that start on a 1 March.
void DateOfDay(std::int64_t days, DateTime& date) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t of_era = z - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;  // [0, 399]
  const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t shifted_month = (5 * of_year + 2) / 153;  // [0, 11], from March
  date.day = static_cast<int>(of_year - (153 * shifted_month + 2) / 5 + 1);
  date.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  date.year = static_cast<int>(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = (days + 4) % 7;
  date.day_of_week = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

}  // namespace

// The date changes once a day of virtual time: worked out then and kept,
// as the program stamps every log entry it makes, and the time of day once
// an instant.
DateTime RealTimeClock::Now() const {
  // A listing stamps all its new entries at one instant.
  if (clock_.Now() == asked_at_) return now_;
  asked_at_ = clock_.Now();
  const std::int64_t t = epoch_ + asked_at_ / kSecond;
  std::int64_t days = t / 86400;
  std::int64_t second = t % 86400;
  if (second < 0) {
    --days;
    second += 86400;
  }
  if (days != day_) {
    DateOfDay(days, date_);
    day_ = days;
  }
  now_ = date_;
  now_.hour = static_cast<int>(second / 3600);
  now_.minute = static_cast<int>(second / 60 % 60);
  now_.second = static_cast<int>(second % 60);
  return now_;
}

}  // namespace sim
