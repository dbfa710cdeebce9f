/*
 * Translates keys read from curses into actions for the board: a scan code, a character byte or a
 * request to quit. DecodeKeys walks one batch, sending curses key codes to FunctionKey and
 * characters to CharacterKey; keys that neither knows are dropped. It keeps nothing between calls,
 * so an Esc and the letter after it must come in the same batch to count as one key.
 */
#include "host/keys.h"

#include <curses.h>

#include "sim/cp437.h"

namespace host {

namespace {

constexpr std::uint8_t kCtrlRightBracket = 0x1D;
constexpr std::uint8_t kEsc = 27;

// PC scan codes of the letter keys, A to Z.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Both cases give the same index, so Esc with a or A yields the same scan code.
int LetterIndex(wint_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  return -1;
}

bool FunctionKey(wint_t key, KeyAction* action) {
  struct Entry {
    int curses;
    std::uint8_t scan;
  };
  static const Entry kTable[] = {
      {KEY_UP, 0x48},    {KEY_DOWN, 0x50},  {KEY_LEFT, 0x4B},  {KEY_RIGHT, 0x4D},
      {KEY_HOME, 0x47},  {KEY_END, 0x4F},   {KEY_PPAGE, 0x49}, {KEY_NPAGE, 0x51},
      {KEY_IC, 0x52},    {KEY_DC, 0x53},    {KEY_BTAB, 0x0F},  {KEY_F(11), kScanF11},
      {KEY_F(12), kScanF12},
  };
  for (const Entry& e : kTable) {
    if (static_cast<int>(key) == e.curses) {
      *action = {KeyAction::kScan, e.scan};
      return true;
    }
  }
  // F1 to F10 have consecutive scan codes, so F3 is kScanF1 + 2. F11 and F12 do not follow on and
  // sit in the table.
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
  // Must come before the range test below, which would pass this byte on as a character.
  if (c == kCtrlRightBracket) {
    *action = {KeyAction::kQuit};
    return true;
  }
  if (c == 127) {
    *action = {KeyAction::kChar, 8};
    return true;
  }
  if (c == '\n') c = '\r';
  if (c >= 1 && c < 127) {
    *action = {KeyAction::kChar, static_cast<std::uint8_t>(c)};
    return true;
  }
  // Letters of the Danish keyboard, and whatever else the code page has.
  if (c >= 0xA0) {
    int code = sim::UnicodeToCp437(static_cast<char32_t>(c));
    if (code >= 0x80) {
      *action = {KeyAction::kChar, static_cast<std::uint8_t>(code)};
      return true;
    }
  }
  return false;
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
    // A terminal sends Alt with a letter as Esc and the letter. Esc at the end of the batch, or
    // before anything else, stays a key of its own.
    if (k.key == kEsc && i + 1 < keys.size() && keys[i + 1].status != KEY_CODE_YES) {
      int letter = LetterIndex(keys[i + 1].key);
      if (letter >= 0) {
        actions.push_back({KeyAction::kScan, kLetterScan[letter]});
        // The letter is used up with its Esc and must not be typed as well.
        ++i;
        continue;
      }
    }
    if (CharacterKey(k.key, &action)) actions.push_back(action);
  }
  return actions;
}

}  // namespace host
