#include "sim/keyboard.h"

namespace sim {

KeyboardController::KeyboardController(PortBus& ports, InterruptDoor& irq) : irq_(irq) {
  ports.Map(kDataPort, kDataPort, this);
  ports.Map(kStatusPort, kStatusPort, this);
}

void KeyboardController::Enqueue(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) Push(byte, false);
}

void KeyboardController::Push(std::uint8_t byte, bool scan_code) {
  queue_.push_back({byte, scan_code});
  if (queue_.size() == 1) irq_.RaiseInterrupt(kIrqLine);
}

void KeyboardController::TypeChar(std::uint8_t byte) { Enqueue({byte}); }

void KeyboardController::TypeScan(std::uint8_t scan_code) { Enqueue({0, scan_code}); }

void KeyboardController::TypeScanCodes(const std::vector<std::uint8_t>& codes) {
  for (std::uint8_t code : codes) Push(code, true);
}

std::uint8_t KeyboardController::In(std::uint16_t port) {
  if (port == kStatusPort) {
    if (queue_.empty()) return 0x00;
    return queue_.front().scan_code ? 0x01 | kScanCodeWaiting : 0x01;
  }
  if (queue_.empty()) return last_read_;
  last_read_ = queue_.front().byte;
  queue_.pop_front();
  if (!queue_.empty()) irq_.RaiseInterrupt(kIrqLine);
  return last_read_;
}

// Commands to the keyboard and the controller (LEDs, rates, self-test) have
// nothing to act on here.
void KeyboardController::Out(std::uint16_t, std::uint8_t) {}

}  // namespace sim
