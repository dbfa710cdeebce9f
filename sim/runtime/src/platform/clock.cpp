// The platform call of platform/clock.h, from the running machine's battery
// clock.
#include "platform/clock.h"

#include "sim/machine.h"

void GetLocalTime(SYSTEMTIME* time) {
  // Read once, so that all the fields belong to the same instant. The time is the simulated
  // clock's, not the host's, and carries whole seconds, hence the zero in the milliseconds field.
  const sim::DateTime now = sim::Machine::Current().Rtc().Now();
  *time = SYSTEMTIME{static_cast<std::uint16_t>(now.year),
                     static_cast<std::uint16_t>(now.month),
                     static_cast<std::uint16_t>(now.day_of_week),
                     static_cast<std::uint16_t>(now.day),
                     static_cast<std::uint16_t>(now.hour),
                     static_cast<std::uint16_t>(now.minute),
                     static_cast<std::uint16_t>(now.second),
                     0};
}
