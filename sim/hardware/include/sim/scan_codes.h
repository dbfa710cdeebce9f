// PC keyboard scan codes of the keys without a character, as the keyboard
// driver hands them over after a 0 byte. Front ends and scenarios name keys
// through these.
#pragma once

#include <cstdint>

namespace sim::scan {

constexpr std::uint8_t kUp = 0x48;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kLeft = 0x4B;
constexpr std::uint8_t kRight = 0x4D;
constexpr std::uint8_t kHome = 0x47;
constexpr std::uint8_t kEnd = 0x4F;
constexpr std::uint8_t kPgUp = 0x49;
constexpr std::uint8_t kPgDn = 0x51;
constexpr std::uint8_t kIns = 0x52;
constexpr std::uint8_t kDel = 0x53;
constexpr std::uint8_t kShiftTab = 0x0F;

// F1 to F12. F11 and F12 came later than the rest and got codes of their own.
constexpr std::uint8_t FunctionKey(int n) {
  return n <= 10 ? static_cast<std::uint8_t>(0x3B + n - 1)
                 : static_cast<std::uint8_t>(0x85 + n - 11);
}

// The letter key's code (with Alt it gives 0 and this), either case; 0 for
// anything that is not a letter A to Z.
constexpr std::uint8_t Letter(char c) {
  constexpr std::uint8_t kByLetter[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'a' && c <= 'z') return kByLetter[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kByLetter[c - 'A'];
  return 0;
}

// Scan code set 1 of the keys that give no byte, as the keyboard controller
// hands them over (its status bit 5 set): the make code, and the break code
// with bit 7 set. Right Ctrl and right Alt are the left ones after E0;
// Pause is the one sequence E1 1D 45 E1 9D C5, on press only.
namespace set1 {
constexpr std::uint8_t kLeftShift = 0x2A;
constexpr std::uint8_t kRightShift = 0x36;
constexpr std::uint8_t kCtrl = 0x1D;
constexpr std::uint8_t kAlt = 0x38;
constexpr std::uint8_t kCapsLock = 0x3A;
constexpr std::uint8_t kNumLock = 0x45;
constexpr std::uint8_t kScrollLock = 0x46;
constexpr std::uint8_t kBreak = 0x80;
constexpr std::uint8_t kExtended = 0xE0;
constexpr std::uint8_t kPause = 0xE1;
constexpr std::uint8_t kPauseLength = 6;  // with its E1
}  // namespace set1

}  // namespace sim::scan
