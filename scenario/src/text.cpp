/*
 * Turns values into text and reads whole numbers back: durations as seconds, bytes as hex pairs or
 * with the control bytes named. ShowWritten and NameControls share one helper for the control
 * bytes and differ in the rest: the first converts them from code page 437 to UTF-8, the second
 * leaves them as they are.
 */
#include "scenario/text.h"

#include <array>
#include <charconv>

#include "sim/cp437.h"

namespace scenario {

std::string FormatDuration(sim::Nanos t) {
  std::string out = std::to_string(t / sim::kSecond);
  sim::Nanos fraction = t % sim::kSecond;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Nine places must stand before the trailing zeros go, or the value would shift: 1 s and 50 ms
    // leave 50000000, padded to 050000000, cut to 05, so "1.05s".
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

std::optional<std::uint32_t> ParseWhole(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // 64 bits wide, so that a number just past 32 bits is compared with max and not cut short.
  // "0x100" with max 255 gives 256 and is refused; a bare "0x" stays decimal and stops at the x.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string Hex2(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 15]};
}

std::string HexText(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += Hex2(static_cast<std::uint8_t>(bytes[i]));
  }
  return out;
}

namespace {

constexpr std::array<std::string_view, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The name of a control byte, or false for any other.
bool AppendControlName(std::string& out, unsigned char byte) {
  if (byte >= 0x20 && byte != 0x7F) return false;
  out += '<';
  out += byte == 0x7F ? std::string_view("DEL") : kControlNames[byte];
  out += '>';
  return true;
}

}  // namespace

std::string ShowWritten(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!AppendControlName(out, byte)) out += sim::Cp437ToUtf8(byte);
  }
  return out;
}

std::string NameControls(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!AppendControlName(out, static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace scenario
