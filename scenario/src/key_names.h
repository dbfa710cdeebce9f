// The names a scenario gives keys, and what the keyboard driver gets for
// each: a character byte, or 0 and a PC scan code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

struct KeyCode {
  bool scan;  // false: a key with a character
  std::uint8_t code;
  bool operator==(const KeyCode&) const = default;
};

std::optional<KeyCode> KeyByName(std::string_view name);

// What a key step sends: the set-1 make codes of the keys held down, the
// key's own byte or scan code if it gives one, and the break codes.
struct KeyStroke {
  std::vector<std::uint8_t> press;
  std::optional<KeyCode> key;
  std::vector<std::uint8_t> release;
  bool operator==(const KeyStroke&) const = default;
};
// A key name as KeyByName takes it; a key that gives no byte ("LShift",
// "RCtrl", "CapsLock", "Pause"), pressed and released; or keys held around
// another, "Shift+F1", "Ctrl+Left", "Alt+X", "Ctrl+Alt+Del". Empty and why
// for anything else.
std::optional<KeyStroke> KeyStrokeByName(std::string_view name, std::string* problem);
// The name of a key without a character, or empty if it has none.
std::string NameOfScan(std::uint8_t scan_code);
// For messages: every name, comma-separated, letter and number ranges
// shortened.
std::string_view KeyNamesHint();

}  // namespace scenario
