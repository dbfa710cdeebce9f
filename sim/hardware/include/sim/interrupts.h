// The one door by which interrupt requests reach the CPU. Devices raise
// their line here; the controllers ask for a re-check after a write that may
// let a held request through (an unmask, an end of interrupt). Whoever plays
// the CPU behind it decides when the routines run.
#pragma once

namespace sim {

class InterruptDoor {
 public:
  // A rising edge on controller input 0..15.
  virtual void RaiseInterrupt(int line) = 0;
  // Runs the routines the CPU would take now.
  virtual void RecheckInterrupts() = 0;

 protected:
  ~InterruptDoor() = default;
};

}  // namespace sim
