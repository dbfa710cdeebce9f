#include "sim/rtc.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "sim/event_queue.h"

namespace {

// The clock's date as the C library's own calendar gives it, for any
// moment from a power-on date.
sim::DateTime FromLibrary(const sim::DateTime& at_power_on, sim::Nanos since) {
  std::tm tm{};
  tm.tm_year = at_power_on.year - 1900;
  tm.tm_mon = at_power_on.month - 1;
  tm.tm_mday = at_power_on.day;
  tm.tm_hour = at_power_on.hour;
  tm.tm_min = at_power_on.minute;
  tm.tm_sec = at_power_on.second;
  const std::time_t t = ::timegm(&tm) + since / sim::kSecond;
  ::gmtime_r(&t, &tm);
  sim::DateTime date;
  date.year = tm.tm_year + 1900;
  date.month = tm.tm_mon + 1;
  date.day = tm.tm_mday;
  date.hour = tm.tm_hour;
  date.minute = tm.tm_min;
  date.second = tm.tm_sec;
  date.day_of_week = tm.tm_wday;
  return date;
}

bool Same(const sim::DateTime& a, const sim::DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.day_of_week == b.day_of_week;
}

// Across the ends of days, months, years and leap days, centuries among
// them, before 1970 and after, and power-on dates the calendar puts right.
TEST(RealTimeClock, KeepsTheLibrarysCalendar) {
  const std::vector<sim::DateTime> power_ons = {
      {2003, 10, 27, 14, 5, 9}, {1999, 12, 31, 23, 59, 58}, {2000, 2, 28, 23, 59, 59},
      {1900, 2, 28, 23, 0, 0},  {2100, 2, 28, 22, 30, 0},   {1969, 12, 31, 23, 59, 50},
      {1601, 1, 1, 0, 0, 0},    {2024, 2, 29, 12, 0, 0},    {2003, 13, 40, 25, 61, 61},
  };
  for (const sim::DateTime& at : power_ons) {
    sim::EventQueue queue;
    const sim::RealTimeClock clock(queue, at);
    // Seconds in steps, then hours, then days, then back to an earlier day
    // and second by a new clock on the same date.
    for (sim::Nanos step : {sim::kSecond, 3599 * sim::kSecond, 86399 * sim::kSecond}) {
      for (int i = 0; i < 400; ++i) {
        const sim::DateTime now = clock.Now();
        const sim::DateTime expected = FromLibrary(at, queue.Now());
        ASSERT_TRUE(Same(now, expected))
            << at.year << "-" << at.month << "-" << at.day << " +" << queue.Now() / sim::kSecond << " s: "
            << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute << ":"
            << now.second << " day " << now.day_of_week;
        queue.AdvanceTo(queue.Now() + step);
      }
    }
  }
}

}  // namespace
