/*
 * Programs one 8254 channel through the control port all channels share; counts pass as two bytes
 * through the channel's own port.
 */
#include "board/counter8254.h"

#include "platform/ports.h"

namespace {
constexpr std::uint16_t kCounterBase = 0x308;
constexpr std::uint16_t kControl = 0x30B;
}  // namespace

Counter8254::Counter8254(std::int32_t channel, std::int32_t mode) : channel(channel) {
  // Channel 1 in mode 3 gives 0x40 | 0x30 | 0x06 = 0x76; 0x30 asks for both bytes, low first.
  PortOut(kControl, static_cast<std::uint8_t>(channel << 6 | 0x30 | mode << 1));
}

void Counter8254::Reset() { PortOut(kControl, static_cast<std::uint8_t>(channel << 6 | 0x30)); }

void Counter8254::Load(std::uint16_t count) {
  const auto port = static_cast<std::uint16_t>(kCounterBase + channel);
  PortOut(port, static_cast<std::uint8_t>(count & 0xFF));
  PortOut(port, static_cast<std::uint8_t>(count >> 8));
}

std::uint16_t Counter8254::Read() {
  const auto port = static_cast<std::uint16_t>(kCounterBase + channel);
  // Access bits of zero latch the count.
  PortOut(kControl, static_cast<std::uint8_t>(channel << 6));
  // Two statements: the chip hands out the low byte first.
  const std::uint8_t low = PortIn(port);
  const std::uint8_t high = PortIn(port);
  return static_cast<std::uint16_t>(low + 256 * high);
}
