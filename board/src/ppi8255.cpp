/*
 * Reaches ports A, B and C at consecutive addresses from 0x304, with the control port after them.
 */
#include "board/ppi8255.h"

#include "platform/ports.h"

namespace {
constexpr std::uint16_t kPortA = 0x304;
constexpr std::uint16_t kControl = 0x307;
}  // namespace

Ppi8255::Ppi8255(std::int32_t a, std::int32_t b, std::int32_t c) {
  // Only a set gives 0x90; c sets 0x09.
  PortOut(kControl, static_cast<std::uint8_t>(0x80 | a << 4 | c << 3 | b << 1 | c));
}

void Ppi8255::Write(std::int32_t port, std::uint8_t value) {
  PortOut(static_cast<std::uint16_t>(kPortA + port), value);
}

std::uint8_t Ppi8255::Read(std::int32_t port) { return PortIn(static_cast<std::uint16_t>(kPortA + port)); }
