/*
 * Feeds DecodeKeys lists of keys as curses reports them and compares the actions that come out,
 * one named table row per test. Ch and Fn build the input, a character or a function key; Char and
 * Scan build the expected output, a character byte or a PC scan code.
 */
#include "terminal/keys.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace terminal {
namespace {

// The status tells the two kinds apart as get_wch does: OK for a character, KEY_CODE_YES for a
// curses key code. The same number can occur as either.
TerminalKey Ch(wint_t c) { return {OK, c}; }
TerminalKey Fn(int key) { return {KEY_CODE_YES, static_cast<wint_t>(key)}; }
KeyAction Char(int byte) { return {KeyAction::kChar, static_cast<std::uint8_t>(byte)}; }
KeyAction Scan(int code) { return {KeyAction::kScan, static_cast<std::uint8_t>(code)}; }

struct KeyCase {
  const char* name;
  std::vector<TerminalKey> in;
  std::vector<KeyAction> out;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, AsThePcKeyboardGivesThem) { EXPECT_EQ(DecodeKeys(GetParam().in), GetParam().out); }

// Esc is the case that depends on its neighbour: followed by a letter, the two become a single Alt
// scan code, while Esc before a digit or another Esc stays a key of its own. The last row expects
// no actions at all.
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{"printable", {Ch('a'), Ch('Z'), Ch('5'), Ch(' '), Ch('~')},
                {Char('a'), Char('Z'), Char('5'), Char(' '), Char('~')}},
        KeyCase{"enter", {Ch('\r'), Ch('\n'), Fn(KEY_ENTER)}, {Char(13), Char(13), Char(13)}},
        KeyCase{"backspace", {Ch(8), Ch(127), Fn(KEY_BACKSPACE)}, {Char(8), Char(8), Char(8)}},
        KeyCase{"tab", {Ch('\t')}, {Char(9)}},
        KeyCase{"esc alone", {Ch(27)}, {Char(27)}},
        KeyCase{"esc twice", {Ch(27), Ch(27)}, {Char(27), Char(27)}},
        KeyCase{"esc then digit", {Ch(27), Ch('1')}, {Char(27), Char('1')}},
        KeyCase{"alt letters", {Ch(27), Ch('a'), Ch(27), Ch('Q'), Ch(27), Ch('m'), Ch(27), Ch('z')},
                {Scan(0x1E), Scan(0x10), Scan(0x32), Scan(0x2C)}},
        KeyCase{"arrows",
                {Fn(KEY_UP), Fn(KEY_DOWN), Fn(KEY_LEFT), Fn(KEY_RIGHT)},
                {Scan(0x48), Scan(0x50), Scan(0x4B), Scan(0x4D)}},
        KeyCase{"editing keys",
                {Fn(KEY_HOME), Fn(KEY_END), Fn(KEY_PPAGE), Fn(KEY_NPAGE), Fn(KEY_IC), Fn(KEY_DC)},
                {Scan(0x47), Scan(0x4F), Scan(0x49), Scan(0x51), Scan(0x52), Scan(0x53)}},
        KeyCase{"function keys",
                {Fn(KEY_F(1)), Fn(KEY_F(5)), Fn(KEY_F(10)), Fn(KEY_F(11)), Fn(KEY_F(12))},
                {Scan(0x3B), Scan(0x3F), Scan(0x44), Scan(0x85), Scan(0x86)}},
        KeyCase{"shift-f9", {Fn(KEY_F(21))}, {Scan(0x5C)}},
        KeyCase{"danish letters",
                {Ch(L'æ'), Ch(L'ø'), Ch(L'å'), Ch(L'Æ'), Ch(L'Ø'), Ch(L'Å')},
                {Char(0x91), Char(0x9B), Char(0x86), Char(0x92), Char(0x9D), Char(0x8F)}},
        KeyCase{"ctrl-] quits", {Ch(0x1D)}, {KeyAction{KeyAction::kQuit}}},
        KeyCase{"shift-f12 is the task table's", {Fn(KEY_F(24))}, {KeyAction{KeyAction::kTasks}}},
        KeyCase{"shift-f11 is the review's", {Fn(KEY_F(23))}, {KeyAction{KeyAction::kReview}}},
        KeyCase{"nothing on the board",
                {Fn(KEY_MOUSE), Fn(KEY_F(13)), Ch(L'€'), Ch(L'☃'), Ch(0)},
                {}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "ctrl-] quits" becomes
      // "ctrl___quits". Row names must still differ after this replacement.
      std::string name = info.param.name;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace terminal
