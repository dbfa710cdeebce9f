// The names a scenario gives keys, and what the keyboard driver gets for
// each: a character byte, or 0 and a PC scan code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scenario {

struct KeyCode {
  bool scan;  // false: a key with a character
  std::uint8_t code;
  bool operator==(const KeyCode&) const = default;
};

std::optional<KeyCode> KeyByName(std::string_view name);
// The name of a key without a character, or empty if it has none.
std::string NameOfScan(std::uint8_t scan_code);
// For messages: every name, comma-separated, letter and number ranges
// shortened.
std::string_view KeyNamesHint();

}  // namespace scenario
