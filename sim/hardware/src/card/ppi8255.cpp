#include "sim/ppi8255.h"

namespace sim {

// Modes 1 and 2 would turn port C into handshake lines; nothing on this card
// uses them, so every group behaves as in mode 0.
std::uint8_t Ppi8255Model::InputBits(int port) const {
  switch (port) {
    case 0:
      return (control_ & 0x10) != 0 ? 0xFF : 0x00;
    case 1:
      return (control_ & 0x02) != 0 ? 0xFF : 0x00;
    default:
      return static_cast<std::uint8_t>(((control_ & 0x08) != 0 ? 0xF0 : 0x00) |
                                       ((control_ & 0x01) != 0 ? 0x0F : 0x00));
  }
}

// Nothing is connected to the ports, so input bits float high.
std::uint8_t Ppi8255Model::In(int reg) const {
  if (reg == 3) return 0xFF;
  return static_cast<std::uint8_t>(latch_[reg] | InputBits(reg));
}

void Ppi8255Model::Out(int reg, std::uint8_t value) {
  if (reg != 3) {
    latch_[reg] = value;
    return;
  }
  if ((value & 0x80) != 0) {
    // A mode set clears every output latch, as on the chip.
    control_ = value;
    latch_[0] = latch_[1] = latch_[2] = 0;
    return;
  }
  const auto bit = static_cast<std::uint8_t>(1u << ((value >> 1) & 7));
  if ((value & 1) != 0) {
    latch_[2] |= bit;
  } else {
    latch_[2] &= static_cast<std::uint8_t>(~bit);
  }
}

}  // namespace sim
