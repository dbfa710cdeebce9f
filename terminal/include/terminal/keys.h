// Host terminal keys, as the PC keyboard of the board gives them.
#pragma once

#include <cstdint>
#include <cwchar>
#include <vector>

#include "sim/scan_codes.h"

namespace terminal {

struct KeyAction {
  enum Kind {
    kChar,  // a key with a character: byte
    kScan,  // a key without one: 0 and then scan
    kQuit,  // Ctrl-]: power off
    kTasks,  // Shift-F12: the task table over the screen; no key of the board's
    kReview,  // Shift-F11: the run looked back at, or live again; no key of the board's
  };
  Kind kind;
  std::uint8_t code = 0;
  bool operator==(const KeyAction&) const = default;
};

// One key read from the terminal: get_wch's result and its status
// (OK for a character, KEY_CODE_YES for a function key).
struct TerminalKey {
  int status;
  wint_t key;
};

// PC scan codes of the keys the board panel may claim.
constexpr std::uint8_t kScanF1 = sim::scan::FunctionKey(1);
constexpr std::uint8_t kScanF10 = sim::scan::FunctionKey(10);
constexpr std::uint8_t kScanF11 = sim::scan::FunctionKey(11);
constexpr std::uint8_t kScanF12 = sim::scan::FunctionKey(12);
constexpr std::uint8_t kScanShiftF9 = 0x5C;

// Decodes one batch of keys that arrived together. An Esc followed at once by
// a letter is that letter with Alt. Keys the board has none for are dropped.
std::vector<KeyAction> DecodeKeys(const std::vector<TerminalKey>& keys);

}  // namespace terminal
