// The I/O card's 8255 parallel interface: three ports and a control word.
#pragma once

#include <cstdint>

namespace sim {

class Ppi8255Model {
 public:
  // reg 0..2 ports A, B, C, 3 the control word.
  std::uint8_t In(int reg) const;
  void Out(int reg, std::uint8_t value);

  std::uint8_t Control() const { return control_; }
  // The output latch of port 0..2, driven on its output bits only.
  std::uint8_t Latch(int port) const { return latch_[port]; }
  // Bits of port 0..2 that are inputs.
  std::uint8_t InputBits(int port) const;

 private:
  std::uint8_t control_ = 0x9B;  // after reset: mode 0, all inputs
  std::uint8_t latch_[3] = {};
};

}  // namespace sim
