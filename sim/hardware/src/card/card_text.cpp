/*
 * Turns the card's switch settings and signal frequency into text and back. The parsers take the
 * whole text or return nullopt, so a caller gets no half-read value. Both switch functions put
 * switch n at position n.
 */
#include "sim/card_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace sim {

// The first character is switch 0 and sets bit 0, the reverse of a binary numeral: "10000000"
// gives 0x01 and "00000001" gives 0x80.
std::optional<std::uint8_t> ParseSwitchBits(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint8_t mask = 0;
  for (int n = 0; n < 8; ++n) {
    if (text[n] == '1')
      mask = static_cast<std::uint8_t>(mask | (1u << n));
    else if (text[n] != '0')
      return std::nullopt;
  }
  return mask;
}

std::string FormatSwitchBits(std::uint8_t on_mask) {
  std::string text(8, '0');
  for (int n = 0; n < 8; ++n)
    if (on_mask & (1u << n)) text[n] = '1';
  return text;
}

std::optional<std::uint32_t> ParseFrequency(std::string_view text) {
  constexpr double kMaxHz = 10e6;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [rest, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || value < 0) return std::nullopt;
  std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  // Units as people write them: 100kHz, 100KHz, 1MHz, 1mhz; none is Hz.
  std::string lower(unit);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  double hz;
  if (lower.empty() || lower == "hz")
    hz = value;
  else if (lower == "khz")
    hz = value * 1e3;
  else if (lower == "mhz")
    hz = value * 1e6;
  else
    return std::nullopt;
  // The limit is tested first, as converting a double too large for 32 bits is undefined. The
  // round trip then refuses fractions of a hertz: 1.5kHz passes as 1500, 0.5 does not.
  if (hz > kMaxHz || hz != static_cast<double>(static_cast<std::uint32_t>(hz)))
    return std::nullopt;
  return static_cast<std::uint32_t>(hz);
}

std::string FormatFrequency(std::uint32_t hz) {
  char text[32];
  if (hz >= 1000 && hz % 1000 == 0)
    std::snprintf(text, sizeof text, "%u kHz", hz / 1000);
  else if (hz >= 1000)
    std::snprintf(text, sizeof text, "%g kHz", hz / 1000.0);
  else
    std::snprintf(text, sizeof text, "%u Hz", hz);
  return text;
}

}  // namespace sim
