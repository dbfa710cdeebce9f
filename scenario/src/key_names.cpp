#include "key_names.h"

#include <array>

#include "sim/scan_codes.h"

namespace scenario {

namespace {

struct Named {
  std::string_view name;
  KeyCode key;
};

constexpr std::array<Named, 16> kNamed = {{
    {"Up", {true, sim::scan::kUp}},       {"Down", {true, sim::scan::kDown}},
    {"Left", {true, sim::scan::kLeft}},   {"Right", {true, sim::scan::kRight}},
    {"Home", {true, sim::scan::kHome}},   {"End", {true, sim::scan::kEnd}},
    {"PgUp", {true, sim::scan::kPgUp}},   {"PgDn", {true, sim::scan::kPgDn}},
    {"Ins", {true, sim::scan::kIns}},     {"Del", {true, sim::scan::kDel}},
    {"Shift-Tab", {true, sim::scan::kShiftTab}},
    {"Esc", {false, 27}},     {"Tab", {false, 9}},     {"Enter", {false, 13}},
    {"Backspace", {false, 8}}, {"Space", {false, ' '}},
}};


}  // namespace

std::optional<KeyCode> KeyByName(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name == name) return n.key;
  }
  // Control characters by their letter: Ctrl-J is the line feed, which
  // typed text makes Enter.
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl-") {
    const char letter = name[5];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return KeyCode{false, static_cast<std::uint8_t>(letter - 'A' + 1)};
  }
  if (name.size() == 5 && name.substr(0, 4) == "Alt-") {
    const char letter = name[4];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return KeyCode{true, sim::scan::Letter(letter)};
  }
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return KeyCode{true, sim::scan::FunctionKey(n)};
  }
  return std::nullopt;
}

std::string NameOfScan(std::uint8_t scan_code) {
  for (const Named& n : kNamed) {
    if (n.key == KeyCode{true, scan_code}) return std::string(n.name);
  }
  for (int f = 1; f <= 12; ++f) {
    if (sim::scan::FunctionKey(f) == scan_code) return std::string(1, 'F').append(std::to_string(f));
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (sim::scan::Letter(letter) == scan_code) return std::string("Alt-") + letter;
  }
  return {};
}

std::string_view KeyNamesHint() {
  return "Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Esc, Tab, Shift-Tab, "
         "Enter, Backspace, Space, F1 to F12, Alt-A to Alt-Z, Ctrl-A to Ctrl-Z";
}

}  // namespace scenario
