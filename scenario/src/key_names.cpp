/*
 * Turns the key names of a scenario into the bytes and scan codes of a keyboard, and scan codes
 * back into names. KeyStrokeByName splits a name at each "+": a lone name is looked up among the
 * keys without a byte and then by KeyByName, while of several parts all but the last give make and
 * break codes and WithModifier finds what the last one gives. KeyByName and NameOfScan share one
 * table, so a row added there works in both directions. The tables are constant once built, and
 * the functions keep no other state.
 */
#include "key_names.h"

#include <array>
#include <utility>
#include <vector>

#include "sim/scan_codes.h"
#include "scenario/text.h"

namespace scenario {

namespace {

struct Named {
  std::string_view name;
  KeyCode key;
};

// The size has to match the rows: a larger one would leave rows with an empty name, and KeyByName
// would find those for an empty key name.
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

// Matches exact spelling and case, the table first and then the families Ctrl-, Alt- and F. Once a
// prefix fits, a bad letter or number ends the search with an empty result.
std::optional<KeyCode> KeyByName(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name == name) return n.key;
  }
  // Control characters by their letter: Ctrl-J is the line feed, which
  // typed text makes Enter.
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl-") {
    const char letter = name[5];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    // Counts from A as 1, so J gives 'J' - 'A' + 1 = 10.
    return KeyCode{false, static_cast<std::uint8_t>(letter - 'A' + 1)};
  }
  if (name.size() == 5 && name.substr(0, 4) == "Alt-") {
    const char letter = name[4];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return KeyCode{true, sim::scan::Letter(letter)};
  }
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    // At most two digits follow the F, so n stays below 100 and cannot overflow.
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Refuses a leading zero, as "F01" would otherwise be a second name for F1; the range turns
    // away F13 to F99.
    if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return KeyCode{true, sim::scan::FunctionKey(n)};
  }
  return std::nullopt;
}

namespace {

namespace set1 = sim::scan::set1;

// The keys that give no byte, by name, with their make codes.
struct NoByteKey {
  std::string_view name;
  std::vector<std::uint8_t> make;
  // Right Alt, the locks and Pause have roles of their own so that KeyStrokeByName can refuse them
  // as keys to hold.
  enum { kShift, kCtrl, kAlt, kAltGr, kLock, kPause } role;
};

// Built on the first call and not changed afterwards, which keeps the pointers that
// NoByteKeyByName hands out valid.
const std::vector<NoByteKey>& NoByteKeys() {
  static const std::vector<NoByteKey> keys = {
      {"Shift", {set1::kLeftShift}, NoByteKey::kShift},
      {"LShift", {set1::kLeftShift}, NoByteKey::kShift},
      {"RShift", {set1::kRightShift}, NoByteKey::kShift},
      {"Ctrl", {set1::kCtrl}, NoByteKey::kCtrl},
      {"LCtrl", {set1::kCtrl}, NoByteKey::kCtrl},
      {"RCtrl", {set1::kExtended, set1::kCtrl}, NoByteKey::kCtrl},
      {"Alt", {set1::kAlt}, NoByteKey::kAlt},
      {"LAlt", {set1::kAlt}, NoByteKey::kAlt},
      {"RAlt", {set1::kExtended, set1::kAlt}, NoByteKey::kAltGr},
      {"CapsLock", {set1::kCapsLock}, NoByteKey::kLock},
      {"NumLock", {set1::kNumLock}, NoByteKey::kLock},
      {"ScrollLock", {set1::kScrollLock}, NoByteKey::kLock},
      {"Pause", {set1::kPause, set1::kCtrl, set1::kNumLock, set1::kPause,
                 set1::kCtrl | set1::kBreak, set1::kNumLock | set1::kBreak},
       NoByteKey::kPause},
  };
  return keys;
}

const NoByteKey* NoByteKeyByName(std::string_view name) {
  for (const NoByteKey& k : NoByteKeys()) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// The break code is the make code's last byte with bit 7 set.
std::vector<std::uint8_t> BreakOf(std::vector<std::uint8_t> make) {
  // Of a code of two bytes, such as right Ctrl, the prefix stays as it is and the key's own byte
  // gets the bit.
  if (!make.empty()) make.back() |= set1::kBreak;
  return make;
}

// F1 to F10 with a modifier run on from a base; F11 and F12 from another.
KeyCode ModifiedFunctionKey(int n, std::uint8_t base, std::uint8_t f11) {
  // With base 0x5E, F10 gives 0x5E + 9 = 0x67; with f11 at 0x89, F12 gives 0x8A.
  return {true, static_cast<std::uint8_t>(n <= 10 ? base + n - 1 : f11 + n - 11)};
}

// What the key gives with the strongest modifier held (Alt over Ctrl over
// Shift, as on the PC): keys without a character stay themselves unless a
// code of their own is listed.
std::optional<KeyCode> WithModifier(std::string_view key, bool alt, bool ctrl) {
  const bool letter = key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z';
  const bool digit = key.size() == 1 && key[0] >= '0' && key[0] <= '9';
  // Stays 0 for a key that is no function key, so it also serves as the test below.
  int function = 0;
  for (int n = 1; n <= 12; ++n) {
    // An unknown name gives an empty optional, which equals no key code.
    if (KeyByName(key) == KeyCode{true, sim::scan::FunctionKey(n)}) function = n;
  }
  if (alt) {
    if (letter) return KeyCode{true, sim::scan::Letter(key[0])};
    // The codes follow the order of the top row, where 0 comes after 9: 1 gives 0x78, 9 gives 0x80
    // and 0 gives 0x81.
    if (digit) return KeyCode{true, static_cast<std::uint8_t>(key[0] == '0' ? 0x81 : 0x78 + key[0] - '1')};
    if (function) return ModifiedFunctionKey(function, 0x68, 0x8B);
  } else if (ctrl) {
    if (letter) return KeyCode{false, static_cast<std::uint8_t>(key[0] - 'A' + 1)};
    if (function) return ModifiedFunctionKey(function, 0x5E, 0x89);
    // Keys missing here, such as Up, go on to the plain lookup at the end.
    constexpr std::pair<std::string_view, KeyCode> kCtrl[] = {
        {"Left", {true, 0x73}}, {"Right", {true, 0x74}}, {"End", {true, 0x75}},
        {"PgDn", {true, 0x76}}, {"Home", {true, 0x77}},  {"PgUp", {true, 0x84}},
        {"Enter", {false, 10}}, {"Backspace", {false, 127}}};
    for (const auto& [name, code] : kCtrl) {
      if (name == key) return code;
    }
  } else {
    if (letter) return KeyCode{false, static_cast<std::uint8_t>(key[0])};
    if (function) return ModifiedFunctionKey(function, 0x54, 0x87);
    if (key == "Tab") return KeyCode{true, sim::scan::kShiftTab};
    if (key == "Space" || key == "Enter" || key == "Esc" || key == "Backspace") return KeyByName(key);
  }
  // Lets through keys with a scan code, so Ctrl+Alt+Del gives plain Del, but not a character key
  // such as Tab under Alt. A name with "-" already has its modifier, so Ctrl+Alt-X is refused.
  std::optional<KeyCode> plain = KeyByName(key);
  if (plain && plain->scan && key.find('-') == std::string_view::npos) return plain;
  return std::nullopt;
}

}  // namespace

// The problem pointer must not be null; it is written when the result is empty and left alone
// otherwise.
std::optional<KeyStroke> KeyStrokeByName(std::string_view name, std::string* problem) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = name.find('+', start);
    // Empty parts are kept, so "Shift+" ends in an empty key and "+F1" starts with an empty
    // holder; both are then refused as unknown.
    parts.push_back(name.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyStroke stroke;
  if (parts.size() == 1) {
    if (const NoByteKey* k = NoByteKeyByName(name)) {
      stroke.press = k->make;
      // The make codes of Pause already contain its break codes, so its release stays empty.
      if (k->role != NoByteKey::kPause) stroke.release = BreakOf(k->make);
      return stroke;
    }
    stroke.key = KeyByName(name);
    if (!stroke.key) {
      *problem = "unknown key " + Quote(name) + " (expected " + std::string(KeyNamesHint()) + ")";
    }
    return stroke.key ? std::optional<KeyStroke>(stroke) : std::nullopt;
  }
  bool alt = false, ctrl = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const NoByteKey* k = NoByteKeyByName(parts[i]);
    if (!k || k->role == NoByteKey::kLock || k->role == NoByteKey::kPause) {
      *problem = Quote(name) + ": " + Quote(parts[i]) +
                 " is not a key to hold (Shift, LShift, RShift, Ctrl, LCtrl, RCtrl, Alt, LAlt)";
      return std::nullopt;
    }
    if (k->role == NoByteKey::kAltGr) {
      *problem = Quote(name) + ": right Alt gives the characters of the board's keyboard layout; type them";
      return std::nullopt;
    }
    // Shift needs no flag: at least one key is held here, so neither Alt nor Ctrl means Shift.
    alt = alt || k->role == NoByteKey::kAlt;
    ctrl = ctrl || k->role == NoByteKey::kCtrl;
    stroke.press.insert(stroke.press.end(), k->make.begin(), k->make.end());
    const std::vector<std::uint8_t> up = BreakOf(k->make);
    // Put in front, so that keys come up in the reverse order: Ctrl+Alt+Del presses Ctrl then Alt,
    // and releases Alt then Ctrl.
    stroke.release.insert(stroke.release.begin(), up.begin(), up.end());
  }
  stroke.key = WithModifier(parts.back(), alt, ctrl);
  if (!stroke.key) {
    *problem = Quote(name) + ": the board's keyboard gives nothing for " + Quote(parts.back()) +
               " with " + (alt ? "Alt" : ctrl ? "Ctrl" : "Shift") + " held";
    return std::nullopt;
  }
  return stroke;
}

// Gives the spelling that KeyByName takes. The first match wins, the table before function keys
// and those before Alt letters.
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

// Written by hand, so a name added to the tables above has to be added here too.
std::string_view KeyNamesHint() {
  return "Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Esc, Tab, Shift-Tab, "
         "Enter, Backspace, Space, F1 to F12, Alt-A to Alt-Z, Ctrl-A to Ctrl-Z, "
         "Shift, LShift, RShift, Ctrl, LCtrl, RCtrl, Alt, LAlt, RAlt, CapsLock, NumLock, "
         "ScrollLock, Pause, or held keys with a key, e.g. Shift+F1, Ctrl+Alt+Del";
}

}  // namespace scenario
