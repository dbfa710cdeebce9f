/*
 * Feeds typed bytes to the simulated program through a data port and a status port, with one
 * interrupt per byte. The typing methods append to a shared queue; an interrupt goes out when a
 * byte enters an empty queue, and each data read that leaves bytes behind raises the next.
 */
#include "sim/keyboard.h"

namespace sim {

KeyboardController::KeyboardController(PortBus& ports, InterruptDoor& irq) : irq_(irq) {
  ports.Map(kDataPort, kDataPort, PortHandler{this, DataIn, PortHandler::OpenOut});
  ports.Map(kStatusPort, kStatusPort, PortHandler{this, StatusIn, PortHandler::OpenOut});
}

void KeyboardController::Enqueue(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) Push(byte, false);
}

void KeyboardController::Push(std::uint8_t byte, bool scan_code) {
  queue_.push_back({byte, scan_code});
  if (queue_.size() == 1) irq_.RaiseInterrupt(kIrqLine);
}

void KeyboardController::TypeChar(std::uint8_t byte) {
  observers_.Notify({false, byte});
  Enqueue({byte});
}

void KeyboardController::TypeScan(std::uint8_t scan_code) {
  observers_.Notify({true, scan_code});
  // Both bytes are queued unflagged, so the status port shows 0x01 for each, unlike the codes from
  // TypeScanCodes.
  Enqueue({0, scan_code});
}

void KeyboardController::TypeScanCodes(const std::vector<std::uint8_t>& codes) {
  for (std::uint8_t code : codes) Push(code, true);
}

std::uint8_t KeyboardController::StatusIn(void* controller, std::uint16_t) {
  const KeyboardController& k = *static_cast<KeyboardController*>(controller);
  if (k.queue_.empty()) return 0x00;
  return k.queue_.front().scan_code ? 0x01 | kScanCodeWaiting : 0x01;
}

std::uint8_t KeyboardController::DataIn(void* controller, std::uint16_t) {
  KeyboardController& k = *static_cast<KeyboardController*>(controller);
  // An empty queue repeats the last byte read and raises nothing.
  if (k.queue_.empty()) return k.last_read_;
  k.last_read_ = k.queue_.front().byte;
  k.queue_.pop_front();
  if (!k.queue_.empty()) k.irq_.RaiseInterrupt(kIrqLine);
  return k.last_read_;
}

}  // namespace sim
