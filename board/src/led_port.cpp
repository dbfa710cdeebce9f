/*
 * Keeps the port byte in memory, changes it there and writes it out whole, since reading port
 * 0x300 gives the switches, not the LEDs.
 */
#include "board/led_port.h"

#include "board/bit_mask.h"
#include "platform/ports.h"

namespace {
constexpr std::uint16_t kLedPort = 0x300;
}

LedPort::LedPort() : state(255) { Write(); }

LedPort::LedPort(std::uint8_t initial) : state(initial) { Write(); }

void LedPort::Write() const { PortOut(kLedPort, state); }

void LedPort::AllOff() {
  state = 255;
  Write();
}

void LedPort::TurnOn(std::uint8_t n) {
  // n = 3 keeps all but 0x08, so 255 becomes 247 and LED 3 lights; n above 7 changes nothing.
  state = static_cast<std::uint8_t>(state & (255 - BitMask(n)));
  Write();
}

void LedPort::TurnOff(std::uint8_t n) {
  state = static_cast<std::uint8_t>(state | BitMask(n));
  Write();
}

void LedPort::Toggle(std::uint8_t n) {
  state = static_cast<std::uint8_t>(state ^ BitMask(n));
  Write();
}

int LedPort::IsLit(std::uint8_t n) const { return (state & BitMask(n)) == 0 ? 1 : 0; }

std::uint8_t LedPort::GetLitMask() const { return static_cast<std::uint8_t>(~state); }

void LedPort::SetLitMask(std::uint8_t mask) {
  state = static_cast<std::uint8_t>(~mask);
  Write();
}
