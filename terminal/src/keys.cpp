/*
 * Turns one batch of curses keys into key actions, in the order they arrived. DecodeKeys hands
 * function keys to FunctionKey and characters to CharacterKey; each fills the action and returns
 * true, or returns false and the key is dropped. Esc is paired only with the next key of the same
 * batch, so nothing is remembered between calls.
 */
#include "terminal/keys.h"

#include <curses.h>

#include "host/typed_keys.h"
#include "sim/scan_codes.h"

namespace terminal {

namespace {

constexpr std::uint8_t kCtrlRightBracket = 0x1D;
constexpr std::uint8_t kEsc = 27;

// The letter key under an Alt, or 0.
std::uint8_t AltLetterScan(wint_t c) {
  // The range is checked before the cast, which could fold a wider character onto a letter: 0x161
  // would be cut to 0x61, "a".
  return c < 128 ? sim::scan::Letter(static_cast<char>(c)) : 0;
}

bool FunctionKey(wint_t key, KeyAction* action) {
  struct Entry {
    int curses;
    std::uint8_t scan;
  };
  static const Entry kTable[] = {
      {KEY_UP, sim::scan::kUp},     {KEY_DOWN, sim::scan::kDown},
      {KEY_LEFT, sim::scan::kLeft}, {KEY_RIGHT, sim::scan::kRight},
      {KEY_HOME, sim::scan::kHome}, {KEY_END, sim::scan::kEnd},
      {KEY_PPAGE, sim::scan::kPgUp}, {KEY_NPAGE, sim::scan::kPgDn},
      {KEY_IC, sim::scan::kIns},    {KEY_DC, sim::scan::kDel},
      {KEY_BTAB, sim::scan::kShiftTab}, {KEY_F(11), kScanF11},
      {KEY_F(12), kScanF12},
      // Shift-F9, as the terminal tells it (Shift-F1 is F13).
      {KEY_F(21), kScanShiftF9},
  };
  // Shift-F11 and Shift-F12, which xterm-like terminals send as F23 and F24.
  if (static_cast<int>(key) == KEY_F(23)) {
    *action = {KeyAction::kReview};
    return true;
  }
  if (static_cast<int>(key) == KEY_F(24)) {
    *action = {KeyAction::kTasks};
    return true;
  }
  for (const Entry& e : kTable) {
    if (static_cast<int>(key) == e.curses) {
      *action = {KeyAction::kScan, e.scan};
      return true;
    }
  }
  // KEY_F values and these scan codes both run consecutively, so the offset carries over: KEY_F(3)
  // gives kScanF1 + 2.
  if (static_cast<int>(key) >= KEY_F(1) && static_cast<int>(key) <= KEY_F(10)) {
    *action = {KeyAction::kScan, static_cast<std::uint8_t>(kScanF1 + (key - KEY_F(1)))};
    return true;
  }
  if (key == KEY_BACKSPACE) {
    *action = {KeyAction::kChar, 8};
    return true;
  }
  if (key == KEY_ENTER) {
    *action = {KeyAction::kChar, 13};
    return true;
  }
  return false;
}

bool CharacterKey(wint_t c, KeyAction* action) {
  if (c == kCtrlRightBracket) {
    *action = {KeyAction::kQuit};
    return true;
  }
  // DEL, which many terminals send for Backspace, becomes 8 just as KEY_BACKSPACE does.
  if (c == 127) {
    *action = {KeyAction::kChar, 8};
    return true;
  }
  // As typed text anywhere: letters of the Danish keyboard, and whatever
  // else the code page has.
  const int byte = host::KeyByteFor(static_cast<char32_t>(c));
  if (byte < 0) return false;
  *action = {KeyAction::kChar, static_cast<std::uint8_t>(byte)};
  return true;
}

}  // namespace

std::vector<KeyAction> DecodeKeys(const std::vector<TerminalKey>& keys) {
  std::vector<KeyAction> actions;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TerminalKey& k = keys[i];
    KeyAction action{};
    if (k.status == KEY_CODE_YES) {
      if (FunctionKey(k.key, &action)) actions.push_back(action);
      continue;
    }
    // An Esc that ends the batch, or comes before a function key or a non-letter, is decoded by
    // itself below, and the next key gets its own turn.
    if (k.key == kEsc && i + 1 < keys.size() && keys[i + 1].status != KEY_CODE_YES) {
      const std::uint8_t letter = AltLetterScan(keys[i + 1].key);
      if (letter != 0) {
        actions.push_back({KeyAction::kScan, letter});
        // The letter is used up with its Esc; otherwise it would also be typed as a character.
        ++i;
        continue;
      }
    }
    if (CharacterKey(k.key, &action)) actions.push_back(action);
  }
  return actions;
}

}  // namespace terminal
