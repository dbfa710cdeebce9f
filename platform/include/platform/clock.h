// The PC's real-time clock, read as Win32 local time.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};

// Resolution one second: wMilliseconds is always 0.
void GetLocalTime(SYSTEMTIME* time);
