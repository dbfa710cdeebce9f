// The keyboard and mouse drivers behind platform/keyboard.h, written against
// the platform calls only, as on the real runtime.
#include "platform/keyboard.h"

#include "platform/ports.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/keyboard_driver.h"
#include "sim/scan_codes.h"
#include "sim/machine.h"
#include "sim/trace_sink.h"

namespace {

using Data = sim::KeyboardDriverState;
using sim::KeyboardController;

// The keyboard's command for its lock lights; the lights byte follows.
constexpr std::uint8_t kSetLights = 0xED;

Data& Driver() { return sim::Machine::Current().KeyboardDriver(); }

void Store(Data& d, std::uint8_t byte) {
  d.ring[d.tail % Data::kRingSize] = byte;
  ++d.tail;
  SignalSemaphore(d.keys);
}

void Lost(std::uint8_t byte) {
  if (sim::TraceSink* trace = sim::Machine::Current().Kernel().GetTraceSink()) trace->KeyLost(byte);
}

// Which bit of Data::held a set-1 code stands for; 0 for another key.
std::uint16_t HeldBit(std::uint8_t code, bool extended) {
  namespace set1 = sim::scan::set1;
  switch (code) {
    case set1::kLeftShift: return Data::kLeftShift;
    case set1::kRightShift: return Data::kRightShift;
    case set1::kCtrl: return extended ? Data::kRightCtrl : Data::kLeftCtrl;
    case set1::kAlt: return extended ? Data::kRightAlt : Data::kLeftAlt;
    case set1::kCapsLock: return Data::kCapsLock;
    case set1::kNumLock: return Data::kNumLock;
    case set1::kScrollLock: return Data::kScrollLock;
    default: return 0;
  }
}

// A key that gives no byte: it only changes what is held and the locks,
// whose lights the keyboard is told of.
void ScanCode(Data& d, std::uint8_t byte) {
  namespace set1 = sim::scan::set1;
  if (d.pause_left > 0) {
    --d.pause_left;
    return;
  }
  if (byte == set1::kPause) {
    d.pause_left = set1::kPauseLength - 1;
    return;
  }
  if (byte == set1::kExtended) {
    d.extended = true;
    return;
  }
  const bool make = (byte & set1::kBreak) == 0;
  const std::uint16_t bit = HeldBit(byte & ~set1::kBreak, d.extended);
  d.extended = false;
  if (!make) {
    d.held &= ~bit;
    return;
  }
  // A lock toggles when it goes down, not again while it repeats.
  const bool repeat = (d.held & bit) != 0;
  d.held |= bit;
  if (repeat) return;
  const std::uint8_t light = bit == Data::kScrollLock ? 1 : bit == Data::kNumLock ? 2 : bit == Data::kCapsLock ? 4 : 0;
  if (light == 0) return;
  d.locks ^= light;
  PortOut(KeyboardController::kDataPort, kSetLights);
  PortOut(KeyboardController::kDataPort, d.locks);
}

void KeyboardInterrupt() {
  Data& d = Driver();
  const std::uint8_t status = PortIn(KeyboardController::kStatusPort);
  if ((status & 0x01) != 0) {
    const std::uint8_t byte = PortIn(KeyboardController::kDataPort);
    const unsigned used = d.tail - d.head;
    if ((status & KeyboardController::kScanCodeWaiting) != 0) {
      ScanCode(d, byte);
    } else if (d.second_reserved) {
      d.second_reserved = false;
      Store(d, byte);
    } else if (d.drop_second) {
      d.drop_second = false;
    } else if (byte == 0) {
      // A two-byte key goes in whole or not at all.
      if (used + 2 <= Data::kRingSize) {
        d.second_reserved = true;
        Store(d, byte);
      } else {
        d.drop_second = true;
        Lost(byte);
      }
    } else if (used < Data::kRingSize) {
      Store(d, byte);
    } else {
      Lost(byte);
    }
  }
  EndOfInterrupt(KeyboardController::kIrqLine);
}

}  // namespace

void KeyboardInit() {
  Data& d = Driver();
  if (d.started) return;
  d.started = true;
  d.keys = NewSemaphore(kCountingSemaphore, 0, 0, "keyboard");
  d.routine = KeyboardInterrupt;
  HookIrq(KeyboardController::kIrqLine, KeyboardInterrupt);
  UnmaskIrq(KeyboardController::kIrqLine);
}

int KeyboardGetKey() {
  Data& d = Driver();
  WaitSemaphore(d.keys);
  const std::uint8_t byte = d.ring[d.head % Data::kRingSize];
  ++d.head;
  return byte;
}

void MouseInit(int port, int line, int doubleClickMs, int xFactor, int yFactor) {
  sim::MouseSettings settings;
  settings.port = port;
  settings.line = port == -1 ? 12 : line;
  settings.double_click_ms = doubleClickMs == 0 ? 300 : doubleClickMs;
  settings.x_factor = xFactor;
  settings.y_factor = yFactor;
  Driver().mouse = settings;
}
