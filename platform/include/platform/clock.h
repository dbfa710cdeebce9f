/// @file
/// The PC's real-time clock, read as Win32 local time.
#pragma once

#include <cstdint>

/// A date and time of day; wDayOfWeek 0 is Sunday.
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

/// Fills *time from the battery clock, which goes on from the time it was
/// set to at power-on. Resolution one second: wMilliseconds is always 0.
/// Never blocks, never fails; allowed anywhere, before KernelInit too.
void GetLocalTime(SYSTEMTIME* time);
