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
  // The routine KeyboardInit hooked, which signals nothing but `keys`.
  void (*routine)() = nullptr;
  std::uint8_t ring[kRingSize] = {};
  // Free-running: the interrupt routine only moves tail, the reader only
  // head, so neither needs a lock against the other.
  unsigned head = 0, tail = 0;
  // The 0 of a two-byte key was stored, and its slot for the code reserved.
  bool second_reserved = false;
  // The 0 of a two-byte key was dropped; its code goes too.
  bool drop_second = false;

  // The keys that give no byte, from their scan codes: which are held
  // (kHeld bits), the locks that are on (as the keyboard's LED byte: 1
  // Scroll, 2 Num, 4 Caps), and where a prefixed code stands.
  enum Held : std::uint16_t {
    kLeftShift = 1 << 0, kRightShift = 1 << 1, kLeftCtrl = 1 << 2, kRightCtrl = 1 << 3,
    kLeftAlt = 1 << 4, kRightAlt = 1 << 5, kCapsLock = 1 << 6, kNumLock = 1 << 7,
    kScrollLock = 1 << 8,
  };
  std::uint16_t held = 0;
  std::uint8_t locks = 0;
  bool extended = false;  // an E0 came
  int pause_left = 0;     // bytes of Pause's sequence still to come

  // Set once MouseInit has run.
  std::optional<MouseSettings> mouse;
};

}  // namespace sim
