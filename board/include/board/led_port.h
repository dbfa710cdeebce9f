// The eight LEDs at port 0x300, active-low: a 0 bit lights the LED.
#pragma once

#include <cstdint>

class LedPort {
 public:
  // All LEDs out.
  LedPort();
  // initial in port form, written as it is.
  explicit LedPort(std::uint8_t initial);

  // Every change writes the whole byte once, even when it stays the same.
  void AllOff();
  void TurnOn(std::uint8_t n);
  void TurnOff(std::uint8_t n);
  void Toggle(std::uint8_t n);
  // 1 if LED n is lit, else 0; from memory, the port is never read back.
  int IsLit(std::uint8_t n) const;
  // Bit n set: LED n lit.
  std::uint8_t GetLitMask() const;
  void SetLitMask(std::uint8_t mask);

 private:
  void Write() const;

  std::uint8_t state;  // the byte last written, in port form
};
