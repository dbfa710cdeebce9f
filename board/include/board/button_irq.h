// The push-button's interrupt line, turned into one semaphore signal per
// press. The state is program-wide, so a program has one ButtonIrq.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

class ButtonIrq {
 public:
  // semaphoreRef: the variable holding the semaphore's handle, read at every
  // interrupt; it must outlive the line.
  ButtonIrq(std::uint8_t irq, SemaphoreHandle* semaphoreRef);
  // Masks the line; the routine stays hooked.
  void Disable();
  // The interrupt routine of the line.
  static void Handler();

  static std::uint8_t irqNumber;
  static SemaphoreHandle* semaphoreRef;
};
