#include "key_names.h"

#include <array>

namespace scenario {

namespace {

struct Named {
  std::string_view name;
  KeyCode key;
};

constexpr std::array<Named, 16> kNamed = {{
    {"Up", {true, 0x48}},     {"Down", {true, 0x50}},  {"Left", {true, 0x4B}},
    {"Right", {true, 0x4D}},  {"Home", {true, 0x47}},  {"End", {true, 0x4F}},
    {"PgUp", {true, 0x49}},   {"PgDn", {true, 0x51}},  {"Ins", {true, 0x52}},
    {"Del", {true, 0x53}},    {"Shift-Tab", {true, 0x0F}},
    {"Esc", {false, 27}},     {"Tab", {false, 9}},     {"Enter", {false, 13}},
    {"Backspace", {false, 8}}, {"Space", {false, ' '}},
}};

// The letter keys by keyboard row; each row's scan codes run on from its
// first key.
constexpr struct {
  std::string_view letters;
  std::uint8_t first;
} kLetterRows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};

std::uint8_t FunctionKeyScan(int n) {
  // F11 and F12 came later than the rest and got codes of their own.
  return n <= 10 ? static_cast<std::uint8_t>(0x3B + n - 1) : static_cast<std::uint8_t>(0x85 + n - 11);
}

}  // namespace

std::optional<KeyCode> KeyByName(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name == name) return n.key;
  }
  if (name.size() == 5 && name.substr(0, 4) == "Alt-") {
    char letter = name[4];
    for (const auto& row : kLetterRows) {
      std::size_t at = row.letters.find(letter);
      if (at != std::string_view::npos) {
        return KeyCode{true, static_cast<std::uint8_t>(row.first + at)};
      }
    }
    return std::nullopt;
  }
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return KeyCode{true, FunctionKeyScan(n)};
  }
  return std::nullopt;
}

std::string NameOfScan(std::uint8_t scan_code) {
  for (const Named& n : kNamed) {
    if (n.key == KeyCode{true, scan_code}) return std::string(n.name);
  }
  for (int f = 1; f <= 12; ++f) {
    if (FunctionKeyScan(f) == scan_code) return std::string(1, 'F').append(std::to_string(f));
  }
  for (const auto& row : kLetterRows) {
    if (scan_code >= row.first && scan_code < row.first + row.letters.size()) {
      std::string name = "Alt-";
      name += row.letters[scan_code - row.first];
      return name;
    }
  }
  return {};
}

std::string_view KeyNamesHint() {
  return "Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Esc, Tab, Shift-Tab, "
         "Enter, Backspace, Space, F1 to F12, Alt-A to Alt-Z";
}

}  // namespace scenario
