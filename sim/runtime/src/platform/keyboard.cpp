// The keyboard and mouse drivers behind platform/keyboard.h, written against
// the platform calls only, as on the real runtime.
#include "platform/keyboard.h"

#include "platform/ports.h"
#include "sim/kernel.h"
#include "sim/keyboard.h"
#include "sim/keyboard_driver.h"
#include "sim/machine.h"
#include "sim/trace_sink.h"

namespace {

using Data = sim::KeyboardDriverState;
using sim::KeyboardController;

Data& Driver() { return sim::Machine::Current().KeyboardDriver(); }

void Store(Data& d, std::uint8_t byte) {
  d.ring[d.tail % Data::kRingSize] = byte;
  ++d.tail;
  SignalSemaphore(d.keys);
}

void Lost(std::uint8_t byte) {
  if (sim::TraceSink* trace = sim::Machine::Current().GetKernel().GetTraceSink()) trace->KeyLost(byte);
}

void KeyboardInterrupt() {
  Data& d = Driver();
  if ((PortIn(KeyboardController::kStatusPort) & 0x01) != 0) {
    const std::uint8_t byte = PortIn(KeyboardController::kDataPort);
    const unsigned used = d.tail - d.head;
    if (d.second_reserved) {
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
