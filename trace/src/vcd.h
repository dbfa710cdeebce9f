// The I/O card as a value change dump (IEEE 1364) in virtual time: the LED
// and switch bytes as the port carries them (active-low), the push-button
// line, IRQ 5's request and in-service bits, channel 1's count, and each LED
// and switch as a wire of its own that is 1 while the LED is lit or the
// switch is on.
#pragma once

#include <cstdint>
#include <string>

#include "out_buffer.h"
#include "sim/time.h"

namespace trace {

struct CardPins {
  std::uint8_t led_port = 0xFF;
  std::uint8_t switch_port = 0xFF;
  bool button = false;
  bool irq_request = false;
  bool irq_in_service = false;
  std::uint16_t count = 0;
  bool operator==(const CardPins&) const = default;
};

class VcdWriter {
 public:
  bool Open(const std::string& path, std::string* error);
  // Recording starts: every value is dumped. Recording stops: every value
  // becomes unknown until it starts again.
  void On(sim::Nanos at, const CardPins& pins);
  void Off(sim::Nanos at);
  // Writes the values that changed.
  void Update(sim::Nanos at, const CardPins& pins);
  bool Close(sim::Nanos at, std::string* error);

 private:
  void Time(sim::Nanos at);
  void Values(const CardPins& pins, const CardPins* before);

  OutBuffer out_;
  std::string path_;
  bool on_ = false;
  bool dumped_ = false;  // $dumpvars written
  sim::Nanos time_ = -1;
  CardPins last_;
};

}  // namespace trace
