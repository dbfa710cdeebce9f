// What the host front end lends the simulated PC for emergencies.
#pragma once

namespace sim {

// An async-signal-safe routine that puts the host terminal back; called
// before the process dies of a fault it cannot return from.
void SetEmergencyRestore(void (*restore)());
void EmergencyRestore();

}  // namespace sim
