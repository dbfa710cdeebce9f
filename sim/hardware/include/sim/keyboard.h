// The PC keyboard as the host feeds it: a controller at ports 0x60 (data)
// and 0x64 (status, bit 0 set while a byte waits) holding every byte typed,
// in order, with no limit. Keys come translated, as their byte, except the
// keys that give none (Shift, Ctrl, Alt, the locks, Pause): those come as
// their make and break codes of scan code set 1, each with bit 5 of the
// status set while it waits. It raises IRQ 1 whenever a byte becomes the front
// byte, and again after each read of 0x60 that leaves bytes behind: one edge
// per byte, since the PIC holds only one request per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "sim/interrupts.h"
#include "sim/observers.h"
#include "sim/port_bus.h"

namespace sim {

// A key as the host typed it, told before it is queued.
struct KeyTyped {
  bool scan = false;  // code is a scan code (TypeScan), else a byte
  std::uint8_t code = 0;
};

class KeyboardController {
 public:
  static constexpr std::uint16_t kDataPort = 0x60;
  static constexpr std::uint16_t kStatusPort = 0x64;
  static constexpr int kIrqLine = 1;

  // Maps itself at 0x60 and 0x64.
  KeyboardController(PortBus& ports, InterruptDoor& irq);

  // A key with a character: its byte (13 Enter, 8 Backspace, 27 Esc, ...).
  void TypeChar(std::uint8_t byte);
  // A key without a character, or with left Alt: 0 and its PC scan code,
  // queued together as one key.
  void TypeScan(std::uint8_t scan_code);
  // Make and break codes of the keys that give no byte, E0 and E1 prefixes
  // included, as the keyboard sends them.
  void TypeScanCodes(const std::vector<std::uint8_t>& codes);

  static constexpr std::uint8_t kScanCodeWaiting = 0x20;  // status bit 5

  // Told of every key typed, from any front end.
  int AddObserver(Observers<KeyTyped>::Observer observer) { return observers_.Add(std::move(observer)); }
  void RemoveObserver(int id) { observers_.Remove(id); }

  // Bytes typed and not yet read from the data port.
  std::size_t Waiting() const { return queue_.size(); }


 private:
  // The bus calls these. Commands to the keyboard and the controller
  // (LEDs, rates, self-test) have nothing to act on here: writes float.
  static std::uint8_t DataIn(void* controller, std::uint16_t port);
  static std::uint8_t StatusIn(void* controller, std::uint16_t port);
  void Enqueue(std::initializer_list<std::uint8_t> bytes);
  void Push(std::uint8_t byte, bool scan_code);

  struct Queued {
    std::uint8_t byte;
    bool scan_code;
  };
  InterruptDoor& irq_;
  std::deque<Queued> queue_;
  std::uint8_t last_read_ = 0;  // the data port repeats it when empty
  Observers<KeyTyped> observers_;
};

}  // namespace sim
