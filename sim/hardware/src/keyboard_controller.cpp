#include "sim/keyboard.h"

namespace sim {

KeyboardController::KeyboardController(PortBus& ports, InterruptDoor& irq) : irq_(irq) {
  ports.Map(kDataPort, kDataPort, this);
  ports.Map(kStatusPort, kStatusPort, this);
}

void KeyboardController::Enqueue(std::initializer_list<std::uint8_t> bytes) {
  const bool was_empty = queue_.empty();
  queue_.insert(queue_.end(), bytes);
  if (was_empty) irq_.RaiseInterrupt(kIrqLine);
}

void KeyboardController::TypeChar(std::uint8_t byte) {
  observers_.Notify({false, byte});
  Enqueue({byte});
}

void KeyboardController::TypeScan(std::uint8_t scan_code) {
  observers_.Notify({true, scan_code});
  Enqueue({0, scan_code});
}

std::uint8_t KeyboardController::In(std::uint16_t port) {
  if (port == kStatusPort) return queue_.empty() ? 0x00 : 0x01;
  if (queue_.empty()) return last_read_;
  last_read_ = queue_.front();
  queue_.pop_front();
  if (!queue_.empty()) irq_.RaiseInterrupt(kIrqLine);
  return last_read_;
}

// Commands to the keyboard and the controller (LEDs, rates, self-test) have
// nothing to act on here.
void KeyboardController::Out(std::uint16_t, std::uint8_t) {}

}  // namespace sim
