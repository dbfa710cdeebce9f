// What the host front end lends the simulated PC for emergencies, and the
// one way out when the host cannot go on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

// An async-signal-safe routine that puts the host terminal back; called
// before the process dies of a fault it cannot return from.
void SetEmergencyRestore(void (*restore)());
void EmergencyRestore();

// A host call that must not fail did, or the simulator found itself broken:
// the terminal back, one line on standard error (with strerror of
// error_number, if given), and abort, so that a core file shows where.
[[noreturn]] inline void CannotGoOn(const std::string& what, int error_number = 0) {
  EmergencyRestore();
  if (error_number != 0) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(error_number));
  } else {
    std::fprintf(stderr, "%s\n", what.c_str());
  }
  std::abort();
}

}  // namespace sim
