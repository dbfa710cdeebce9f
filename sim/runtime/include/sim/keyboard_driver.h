// The keyboard and mouse drivers' memory, one set per simulated PC: the key
// ring their interrupt routine fills and what MouseInit was given. The
// drivers themselves are the platform calls of platform/keyboard.h.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel.h"

namespace sim {

// What MouseInit was given, with its defaults applied.
struct MouseSettings {
  int port = -1;  // -1: the PS/2 port
  int line = 12;
  int double_click_ms = 300;
  int x_factor = 1, y_factor = 1;
};

struct KeyboardDriverState {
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

  // Set once MouseInit has run.
  std::optional<MouseSettings> mouse;
};

}  // namespace sim
