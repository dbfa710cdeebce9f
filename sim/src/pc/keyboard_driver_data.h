// The keyboard driver's variables, one set per simulated PC.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "sim/keyboard.h"

namespace sim {

struct KeyboardController::DriverData {
  static constexpr unsigned kRingSize = 16;

  bool started = false;
  SemaphoreHandle keys = nullptr;  // one count per byte in the ring
  std::uint8_t ring[kRingSize] = {};
  // Free-running: the interrupt routine only moves tail, the reader only
  // head, so neither needs a lock against the other.
  unsigned head = 0, tail = 0;
  // The 0 of a two-byte key was stored, and its slot for the code reserved.
  bool second_reserved = false;
  // The 0 of a two-byte key was dropped; its code goes too.
  bool drop_second = false;
};

}  // namespace sim
