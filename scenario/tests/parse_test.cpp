/*
 * Feeds scenario texts to the parser and compares what comes back: a scenario with its steps and
 * lines, a list of warnings, or one error with the place it was found. Most tests go through
 * ParseText with the YAML in the source, so the path they pass serves for messages and the default
 * name; one goes through ParseFile with real files. The rest call the key name, quoting and
 * duration functions directly, in part by sending their output back through the reader. The tests
 * share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/common_options.h"
#include "key_names.h"
#include "scenario/scenario.h"
#include "scenario_fixture.h"
#include "scenario/text.h"

namespace {

using scenario::ParseText;

// One faulty scenario and the single error it must give. The error begins with the line number,
// counted from 1 over the line breaks in yaml, so adding a line to a case moves its number too.
struct Invalid {
  // Becomes the end of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  // A C string, which ends at its first NUL. A case that needs a NUL in the text writes the YAML
  // escape for it, as type_nul does, and leaves the decoding to the parser.
  const char* yaml;
  const char* error;  // after "t.yaml:"
};

class InvalidFiles : public ::testing::TestWithParam<Invalid> {};

// Checks the whole message and not a part of it, so a change of wording in the reader, or of a
// list of allowed keys or steps that a message prints, must be made in the table as well.
TEST_P(InvalidFiles, SayWhereAndWhat) {
  scenario::ParseResult parsed = ParseText(GetParam().yaml, "t.yaml");
  EXPECT_FALSE(parsed.scenario);
  EXPECT_EQ(parsed.error, std::string("t.yaml:") + GetParam().error);
}

// The line is that of the node at fault: an unknown key gives the key's own line
// (unknown_step_key: 4), a missing key the line of the map that lacks it, as there is no key to
// point at. Several rows sit just past a limit: "abc" from column 78 would need column 80,
// 1000.000001h is barely over 1000h, and row 25 follows the last row, 24. A name close to a known
// one gives "did you mean", one close to none gives the full list, so a new step name must be
// added to the unknown_step row in its place in the order.
INSTANTIATE_TEST_SUITE_P(
    Errors, InvalidFiles,
    ::testing::Values(
        Invalid{"empty", "", "1: the file is empty; a scenario has name, board, disk and steps"},
        Invalid{"yaml_syntax", "steps: [\n  - wait: 1s\n", "2: illegal block entry"},
        Invalid{"not_a_map", "- wait: 1s\n", "1: scenario: expected a map of name, version, author, board, disk, steps"},
        Invalid{"unknown_top_key", "name: x\nstep: []\n",
                "2: scenario: unknown key \"step\"; did you mean steps?"},
        Invalid{"twice", "steps: []\nsteps: []\n", "2: scenario: \"steps\" given twice"},
        Invalid{"no_steps", "name: x\n", "1: scenario: missing \"steps\""},
        Invalid{"steps_not_a_list", "steps: {wait: 1s}\n", "1: steps: expected a list of steps"},
        Invalid{"two_documents", "steps: []\n---\nsteps: []\n",
                "3: one scenario per file; a second document starts here"},
        Invalid{"near_step", "steps:\n  - wait: 1s\n  - expect-led: \"10000000\"\n",
                "3: unknown step \"expect-led\"; did you mean expect-leds?"},
        Invalid{"unknown_step", "steps:\n  - wait: 1s\n  - blink: x\n",
                "3: unknown step \"blink\" (expected type, type-burst, key, wait, delay, press-button, "
                "set-switches, set-switch, set-signal, signal-file, power-cut, power-on, disk-fault, "
                "expect-window, wait-window, expect-screen, expect-leds, expect-port, "
                "expect-port-writes, expect-port-reads, expect-port-sequence, expect-log, expect-file, "
                "expect-exit, "
                "screenshot, trace-start, trace-stop, mark, expect-output, wait-output)"},
        Invalid{"version_unknown", "version: 2\nsteps: []\n",
                "1: version: \"2\" is not known; the format has version 1"},
        Invalid{"author_not_a_text", "author: [a]\nsteps: []\n", "1: author: expected a text"},
        Invalid{"delay_until", "steps:\n  - delay: {until: 1s}\n",
                "2: delay: expected a duration such as 250ms"},
        Invalid{"signal_file_missing", "steps:\n  - signal-file: none.csv\n",
                "2: signal-file: none.csv: cannot be read: No such file or directory"},
        Invalid{"step_of_two_keys", "steps:\n  - {wait: 1s, type: x}\n",
                "2: steps: each step is one key and its value, e.g. \"- wait: 250ms\", perhaps with "
                "\"at: TIME\""},
        Invalid{"at_twice", "steps:\n  - {at: 1ms, at: 2ms}\n",
                "2: steps: each step is one key and its value, e.g. \"- wait: 250ms\", perhaps with "
                "\"at: TIME\""},
        Invalid{"at_after_start_up", "steps:\n  - wait: 1s\n  - {press-button: 1, at: 0ms}\n",
                "3: at: only the steps before the first step without \"at\" take place during "
                "start-up"},
        Invalid{"at_out_of_order", "steps:\n  - {key: Up, at: 5ms}\n  - {key: Up, at: 1ms}\n",
                "3: at: the steps with \"at\" go in the order of their times"},
        Invalid{"at_not_a_time", "steps:\n  - {key: Up, at: soon}\n",
                "2: at: \"soon\" is not a duration up to 1000h: a number with a unit (us, ms, s, "
                "min, h), e.g. 250ms, or HH:MM:SS"},
        Invalid{"since_no_mark", "steps:\n  - mark: a\n  - expect-output: {title: t, text: x, since: b}\n",
                "3: expect-output: since: no earlier step marks \"b\""},
        Invalid{"since_later_mark", "steps:\n  - expect-port-reads: {port: 1, values: [], since: a}\n  - mark: a\n",
                "2: expect-port-reads: since: no earlier step marks \"a\""},
        Invalid{"mark_twice", "steps:\n  - mark: a\n  - mark: a\n", "3: mark: \"a\" is marked twice"},
        Invalid{"output_needs_a_text", "steps:\n  - expect-output: {title: t}\n",
                "2: expect-output: give \"text\" or \"equals\", one of them"},
        Invalid{"access_form", "steps:\n  - expect-port-sequence: {ports: [0x309], accesses: [\"out 0x309\"]}\n",
                "2: expect-port-sequence: accesses: \"out 0x309\" is not \"out PORT BYTE\", \"in PORT\" "
                "or \"in PORT BYTE\", e.g. \"out 0x30B 0x40\""},
        Invalid{"access_port_outside", "steps:\n  - expect-port-sequence: {ports: [0x309], accesses: [\"in 0x30B\"]}\n",
                "2: expect-port-sequence: accesses: the port of \"in 0x30B\" is not in ports"},
        Invalid{"wait_without_unit", "steps:\n  - wait: 250\n",
                "2: wait: \"250\" is not a duration up to 1000h: a number with a unit (us, ms, s, min, h), e.g. 250ms, or HH:MM:SS"},
        Invalid{"wait_too_long", "steps:\n  - wait: 2562047h\n",
                "2: wait: \"2562047h\" is not a duration up to 1000h: a number with a unit (us, ms, s, min, h), e.g. 250ms, or HH:MM:SS"},
        Invalid{"timeout_too_long", "steps:\n  - expect-exit: {code: 0, timeout: 1000.000001h}\n",
                "2: expect-exit: timeout: \"1000.000001h\" is not a duration up to 1000h: a number with a unit (us, ms, s, min, h), e.g. 250ms, or HH:MM:SS"},
        Invalid{"unknown_key_name", "steps:\n  - key: PageUp\n",
                "2: key: unknown key \"PageUp\" (expected Up, Down, Left, Right, Home, End, PgUp, "
                "PgDn, Ins, Del, Esc, Tab, Shift-Tab, Enter, Backspace, Space, F1 to F12, Alt-A to "
                "Alt-Z, Ctrl-A to Ctrl-Z, Shift, LShift, RShift, Ctrl, LCtrl, RCtrl, Alt, LAlt, RAlt, "
                "CapsLock, NumLock, ScrollLock, Pause, or held keys with a key, e.g. Shift+F1, "
                "Ctrl+Alt+Del)"},
        Invalid{"held_key_gives_nothing", "steps:\n  - key: Alt+Enter\n",
                "2: key: \"Alt+Enter\": the board's keyboard gives nothing for \"Enter\" with Alt "
                "held"},
        Invalid{"type_not_a_key", "steps:\n  - type: \"a\\x91\"\n",
                "2: type: no key of the board's keyboard gives \"\\x91\""},
        Invalid{"type_nul", "steps:\n  - type: \"\\0\"\n",
                "2: type: no key of the board's keyboard gives \"\\x00\"; keys without a "
                "character are key: steps"},
        Invalid{"type_empty", "steps:\n  - type: \"\"\n", "2: type: the text is empty"},
        Invalid{"unknown_step_key", "steps:\n  - expect-window:\n      title: x\n      txt: y\n",
                "4: expect-window: unknown key \"txt\"; did you mean text?"},
        Invalid{"window_text_and_equals", "steps:\n  - expect-window: {title: x, text: a, equals: b}\n",
                "2: expect-window: give \"text\" or \"equals\", not both"},
        Invalid{"window_without_title", "steps:\n  - wait-window: {text: a}\n",
                "2: wait-window: missing \"title\""},
        Invalid{"cursor_shape", "steps:\n  - expect-window: {title: x, cursor: 3}\n",
                "2: expect-window: cursor: expected [x, y]"},
        Invalid{"timeout_only_on_wait", "steps:\n  - expect-window: {title: x, timeout: 1s}\n",
                "2: expect-window: unknown key \"timeout\" (expected title, text, equals, cursor)"},
        Invalid{"press_count", "steps:\n  - press-button: 0\n",
                "2: press-button: \"0\" is not a number from 1 to 1000000"},
        Invalid{"press_every", "steps:\n  - press-button: {count: 2, every: 3}\n",
                "2: press-button: every: \"3\" is not a duration up to 1000h: a number with a unit (us, ms, s, min, h), e.g. 250ms, or HH:MM:SS"},
        Invalid{"bounce_word", "steps:\n  - press-button: {bounce: yes}\n",
                "2: press-button: bounce: \"yes\" is not true or false"},
        Invalid{"bounce_key", "steps:\n  - press-button: {bounce: {sead: 1}}\n",
                "2: press-button: bounce: unknown key \"sead\"; did you mean seed?"},
        Invalid{"jitter_every", "steps:\n  - set-signal: {hz: 1kHz, jitter: {amplitude: 10Hz, every: 999us}}\n",
                "2: set-signal: jitter: every: at least 1ms"},
        Invalid{"signal_map_needs_hz", "steps:\n  - set-signal: {jitter: 10Hz}\n",
                "2: set-signal: missing \"hz\""},
        Invalid{"cut_at_and_write", "steps:\n  - power-cut: {at: 1s, write: 2, keep: 0}\n",
                "2: power-cut: give \"at\" (a virtual time), or \"write\" and \"keep\""},
        Invalid{"cut_write_zero", "steps:\n  - power-cut: {write: 0, keep: 0}\n",
                "2: power-cut: write: \"0\" is not a number from 1 to 1000000000"},
        Invalid{"cut_keep_missing", "steps:\n  - power-cut: {write: 1}\n", "2: power-cut: missing \"keep\""},
        Invalid{"power_on_key", "steps:\n  - power-on: {off: 1s}\n",
                "2: power-on: unknown key \"off\" (expected after)"},
        Invalid{"disk_fault_empty", "steps:\n  - disk-fault: {}\n",
                "2: disk-fault: give full-at, error-at, short-write or clear"},
        Invalid{"disk_fault_op", "steps:\n  - disk-fault: {error-at: {op: seek, k: 1}}\n",
                "2: disk-fault: error-at: op: \"seek\" is not open, read, write or close"},
        Invalid{"short_write_keeps_something", "steps:\n  - disk-fault: {short-write: {keep: 0}}\n",
                "2: disk-fault: short-write: keep: \"0\" is not a number from 1 to 1000000000"},
        Invalid{"switch_bits", "steps:\n  - set-switches: \"1000\"\n",
                "2: set-switches: \"1000\" is not eight digits 0 or 1, number 0 first"},
        Invalid{"switch_number", "steps:\n  - set-switch: {n: 8, on: true}\n",
                "2: set-switch: n: \"8\" is not a number from 0 to 7"},
        Invalid{"switch_on", "steps:\n  - set-switch: {n: 1, on: ja}\n",
                "2: set-switch: on: \"ja\" is not true or false"},
        Invalid{"signal_unit", "steps:\n  - set-signal: 250 Hertz\n",
                "2: set-signal: \"250 Hertz\" is not a frequency up to 10 MHz in Hz, kHz or MHz (Hz "
                "without a unit), e.g. 100kHz, 1MHz, 2500, or 0 for none"},
        Invalid{"screen_past_the_edge", "steps:\n  - expect-screen: {row: 0, col: 78, text: abc}\n",
                "2: expect-screen: the text runs past column 79"},
        Invalid{"screen_row", "steps:\n  - expect-screen: {row: 25, col: 0, text: a}\n",
                "2: expect-screen: row: \"25\" is not a number from 0 to 24"},
        Invalid{"port_value", "steps:\n  - expect-port: {port: 0x300, value: 0x100}\n",
                "2: expect-port: value: \"0x100\" is not a number from 0 to 255"},
        Invalid{"port_missing", "steps:\n  - expect-port: {value: 1}\n", "2: expect-port: missing \"port\""},
        Invalid{"port_writes_list", "steps:\n  - expect-port-writes: {port: 1, values: 2}\n",
                "2: expect-port-writes: values: expected a list of bytes"},
        Invalid{"log_list", "steps:\n  - expect-log: x\n", "2: expect-log: expected a list of texts"},
        Invalid{"file_needs_a_check", "steps:\n  - expect-file: {name: a}\n",
                "2: expect-file: give size, bytes-hex or exists"},
        Invalid{"file_absent_with_size", "steps:\n  - expect-file: {name: a, exists: false, size: 1}\n",
                "2: expect-file: a file that does not exist has no size or bytes"},
        Invalid{"file_hex", "steps:\n  - expect-file: {name: a, bytes-hex: \"5\"}\n",
                "2: expect-file: bytes-hex: \"5\" is not hex bytes, two digits each, e.g. \"53 79\""},
        Invalid{"file_in_a_folder", "steps:\n  - expect-file: {name: ../a, size: 1}\n",
                "2: expect-file: name: \"../a\" is not a file name in the disk folder"},
        Invalid{"exit_code", "steps:\n  - expect-exit: {code: nul}\n",
                "2: expect-exit: code: \"nul\" is not a whole number"},
        Invalid{"screenshot_absolute", "steps:\n  - screenshot: /tmp/x.png\n",
                "2: screenshot: \"/tmp/x.png\" is not a file name in the run's output folder"},
        Invalid{"screenshot_up", "steps:\n  - screenshot: {file: ../x.png}\n",
                "2: screenshot: file: \"../x.png\" is not a file name in the run's output folder"},
        Invalid{"screenshot_empty", "steps:\n  - screenshot: \"\"\n",
                "2: screenshot: \"\" is not a file name in the run's output folder"},
        Invalid{"screenshot_missing_file", "steps:\n  - screenshot: {compare-with: a.png}\n",
                "2: screenshot: missing \"file\""},
        Invalid{"board_key", "board: {switch: \"10000000\"}\nsteps: []\n",
                "1: board: unknown key \"switch\"; did you mean switches?"},
        Invalid{"board_clock", "board:\n  clock: \"2003-13-01 00:00:00\"\nsteps: []\n",
                "2: board: clock: \"2003-13-01 00:00:00\" is not a date and time \"YYYY-MM-DD "
                "HH:MM:SS\" (or with T for the space) from 1980 to 2099"},
        Invalid{"disk_kinds", "disk:\n  a: {text: x, bytes-hex: \"00\"}\nsteps: []\n",
                "2: disk: a: give one of records, text or bytes-hex"},
        Invalid{"disk_unknown", "disk:\n  a: {txt: x}\nsteps: []\n",
                "2: disk: a: unknown key \"txt\"; did you mean text?"},
        Invalid{"disk_twice", "disk:\n  a: {text: x}\n  a: {text: y}\nsteps: []\n",
                "3: disk: \"a\" given twice"},
        Invalid{"record_line_break", "disk:\n  logfil.txt: {records: [\"a\\r\\nb\"]}\nsteps: []\n",
                "2: disk: logfil.txt: records: a record's text is one line"}),
    [](const ::testing::TestParamInfo<Invalid>& info) { return std::string(info.param.name); });

// Gives an empty string for times 0. A separator inside text also follows the last copy, which is
// why the callers that build lists add one more item by hand after it.
std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// yaml-cpp shares an alias's node; the scenario would copy it at each use.
TEST(Parse, RefusesWhatExpandsPastTheBounds) {
  const struct {
    const char* name;
    // A std::string and not a C string like the table above, since most of these texts are put
    // together at run time.
    std::string yaml;
    // Only the start of the message, so a case can stop before the details that follow, as the one
    // for lists of lists does after "nodes".
    const char* error;
  } cases[] = {
      {"a large text repeated", "big: &b \"" + std::string(1 << 20, 'x') + "\"\nsteps:\n" +
                                    Repeated("  - type: *b\n", 20),
       "t.yaml:19: the file's aliases repeat more than 250000 nodes or 16 MiB of text, each use counted in full"},
      {"lists of lists", "a: &a [" + Repeated("x, ", 999) + "x]\nb: &b [" + Repeated("*a, ", 299) +
                             "*a]\nsteps: []\n",
       "t.yaml:2: the file's aliases repeat more than 250000 nodes"},
      {"nested too deep", "steps: " + std::string(65, '[') + std::string(65, ']') + "\n",
       "t.yaml:1: lists and maps nested more than 64 levels deep"},
      {"nested past yaml-cpp's own guard", std::string(3000, '[') + std::string(3000, ']'),
       "t.yaml:1: lists and maps nested more than 64 levels deep"},
      {"an alias in itself", "a: &a [*a]\nsteps: []\n", "t.yaml:1: an alias inside the node it names"},
      // yaml-cpp gives nodes without end for this one byte.
      {"a lone comma", ",", "t.yaml:1: the parser gives more nodes than the file has bytes"},
      {"too large", std::string(scenario::kMaxScenarioBytes + 1, '#'),
       "t.yaml: the file is larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(ParseText(c.yaml, "t.yaml").error, ::testing::StartsWith(c.error)) << c.name;
  }
  // The other side of the bounds: an alias within them must still read, or a reader that refused
  // every alias would pass the cases above.
  EXPECT_TRUE(ParseText("steps:\n  - type: &t a\n  - type: *t\n", "t.yaml").scenario);
}

// Covers what ParseFile must settle before it reads any content. Opening a FIFO to read waits for
// a writer, and there is none here, and /dev/zero has no end, so a reader that did not look at the
// kind of file first would hang this test and not just fail it.
TEST_F(ScenarioTest, ReadsOnlyRegularFiles) {
  std::filesystem::create_directory(Path("folder.yaml"));
  // An ASSERT, because without the FIFO the case below would find no file and report a different
  // error, hiding the real cause.
  ASSERT_EQ(::mkfifo(Path("fifo.yaml").c_str(), 0600), 0);
  // The file has to exist before resize_file can set its length. One byte over the limit is
  // enough, and no content of that size has to be written out by the test.
  WriteFile("large.yaml", "");
  std::filesystem::resize_file(Path("large.yaml"), scenario::kMaxScenarioBytes + 1);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {Path("folder.yaml"), Path("folder.yaml") + ": is a folder, not a file"},
      {Path("fifo.yaml"), Path("fifo.yaml") + ": is not a regular file (a device, FIFO or socket)"},
      {"/dev/zero", "/dev/zero: is not a regular file (a device, FIFO or socket)"},
      {Path("large.yaml"), Path("large.yaml") + ": is larger than 256 MiB"},
      {Path("missing.yaml"), Path("missing.yaml") + ": cannot be read: No such file or directory"},
  };
  // These errors have the path alone, with no line number, as no line has been read when they are
  // found.
  for (const auto& c : cases) EXPECT_EQ(scenario::ParseFile(c.path).error, c.error);
}

TEST(Parse, ReadsEveryStepWithItsLine) {
  scenario::ParseResult parsed = ParseText(R"(name: light LED 3
board: {switches: "10000001", signal: 2.5kHz, clock: "2003-10-27 14:05:09"}
disk:
  logfil.txt: {records: ["Process LED startet", "Systemet lukkes"]}
steps:
  - type: "l\r"
  - type-burst: "æ\b"
  - key: Alt-Z
  - key: Esc
  - wait: 1.5min
  - press-button: 3
  - press-button: {every: 1ms}
  - set-switches: "01000000"
  - set-switch: {n: 2, on: false}
  - set-signal: 250kHz
  - expect-window: {title: " LEDs: ", text: "Leds: 00010000", cursor: [1, 2]}
  - wait-window: {title: " LEDs: ", equals: "a\nb", timeout: 2s}
  - expect-screen: {row: 24, col: 79, text: "│", attr: 0x1F}
  - expect-leds: "00010000"
  - expect-port: {port: 0x300, value: 0xF7}
  - expect-port-writes: {port: 0x30B, values: [0x76, 10]}
  - expect-log: []
  - expect-file: {name: logfil.txt, bytes-hex: "53 79"}
  - expect-exit: {code: 0}
  - screenshot: {file: a.png, compare-with: b.png}
)",
                                           "dir/light.yaml");
  // ASSERT here and on the sizes below, since the lines after them dereference the scenario and
  // index its lists, which is undefined when nothing is there.
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  const scenario::Scenario& s = *parsed.scenario;
  EXPECT_EQ(s.name, "light LED 3");
  // The first digit is switch 0 and the lowest bit, so "10000001" sets bits 0 and 7: 0x01 + 0x80 =
  // 0x81.
  EXPECT_EQ(s.board.switches_on, 0x81);
  EXPECT_EQ(s.board.signal_hz, 2500u);
  EXPECT_EQ(s.board.year, 2003);
  ASSERT_EQ(s.disk.size(), 1u);
  EXPECT_EQ(s.disk[0].records.size(), 2u);
  ASSERT_EQ(s.steps.size(), 20u);
  EXPECT_EQ(s.steps[0].line, 6);
  EXPECT_EQ(s.steps[19].line, 25);
  using namespace scenario::step;
  // The text is UTF-8 in the file, where æ takes two bytes; the step holds the one byte 0x91 that
  // code page 437 has for it. std::get throws if the step was read as another kind, so each of
  // these lines also checks the kind.
  EXPECT_EQ(std::get<Type>(s.steps[1].action).bytes, "\x91\b");
  // type and type-burst give the same action type and differ in this flag alone.
  EXPECT_TRUE(std::get<Type>(s.steps[1].action).burst);
  EXPECT_EQ(std::get<Key>(s.steps[2].action).code, 0x2C);
  // Esc is sent as a character; Alt-Z above has no character and is sent as a scan code.
  EXPECT_FALSE(std::get<Key>(s.steps[3].action).scan);
  // A fraction is taken with any unit: 1.5 min is 90 s.
  EXPECT_EQ(std::get<Wait>(s.steps[4].action).duration, 90 * sim::kSecond);
  EXPECT_EQ(std::get<PressButton>(s.steps[5].action).count, 3);
  // The bare number form sets the count only, so this is the default time between presses; the
  // next line has it given as 1ms.
  EXPECT_EQ(std::get<PressButton>(s.steps[5].action).every, 20 * sim::kMillisecond);
  EXPECT_EQ(std::get<PressButton>(s.steps[6].action).every, sim::kMillisecond);
  // The second digit is switch 1, so the mask is 1 << 1 = 0x02. Reading the digits as a binary
  // number would give 0x40.
  EXPECT_EQ(std::get<SetSwitches>(s.steps[7].action).on_mask, 0x02);
  EXPECT_EQ(std::get<SetSignal>(s.steps[9].action).hz, 250000u);
  const auto& window = std::get<ExpectWindow>(s.steps[10].action).check;
  EXPECT_EQ(window.cursor, std::make_pair(1, 2));
  EXPECT_EQ(std::get<WaitWindow>(s.steps[11].action).timeout, 2 * sim::kSecond);
  // Held as code points, one for each screen cell, so the character takes one column although it
  // is three bytes in UTF-8. It stands in column 79, the last one, and must be accepted there.
  EXPECT_EQ(std::get<ExpectScreen>(s.steps[12].action).glyphs, U"│");
  EXPECT_EQ(std::get<ExpectScreen>(s.steps[12].action).attr, 0x1F);
  // Decimal and hex numbers may be mixed in one list.
  EXPECT_EQ(std::get<ExpectPortBytes>(s.steps[15].action).values, (std::vector<std::uint8_t>{0x76, 10}));
  // The hex pairs are decoded: 0x53 is S and 0x79 is y. The space between them separates the pairs
  // and is no part of the content.
  EXPECT_EQ(std::get<ExpectFile>(s.steps[17].action).bytes, "Sy");
  // The step gives only a code, so this is the default timeout.
  EXPECT_EQ(std::get<ExpectExit>(s.steps[18].action).timeout, 10 * sim::kSecond);
  EXPECT_EQ(std::get<Screenshot>(s.steps[19].action).compare_with, "b.png");
}

// Goes through the short and the long form of each fault, as several keys take either a single
// value or a map. What a form leaves out must come back as the default, and that is what many of
// the lines below check.
TEST(Parse, ReadsTheFaultSteps) {
  scenario::ParseResult parsed = ParseText(R"(steps:
  - press-button: {bounce: true}
  - press-button: {count: 2, bounce: {seed: 7}}
  - set-signal: {hz: 100kHz, jitter: 2kHz}
  - set-signal: {hz: 5kHz, jitter: {amplitude: 50Hz, every: 1ms, seed: 3}}
  - set-signal: {hz: 5kHz}
  - power-cut:
  - power-cut: {at: 2.5s}
  - power-cut: {write: 3, keep: 10}
  - power-on: {after: 5s}
  - disk-fault: {full-at: 300, error-at: {op: close, k: 2}, short-write: {keep: 4}}
  - disk-fault: clear
)",
                                           "faults.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  const std::vector<scenario::Step>& steps = parsed.scenario->steps;
  ASSERT_EQ(steps.size(), 11u);
  using namespace scenario::step;
  // "true" selects the fixed pattern, a map with a seed the seeded kind with that seed.
  EXPECT_EQ(std::get<PressButton>(steps[0].action).bounce, sim::Bounce{sim::Bounce::kPattern});
  EXPECT_EQ(std::get<PressButton>(steps[1].action).bounce, (sim::Bounce{sim::Bounce::kSeeded, 7}));
  // A frequency in place of the map sets the amplitude: 2kHz is 2000.
  EXPECT_EQ(std::get<SetSignal>(steps[2].action).jitter->amplitude_hz, 2000u);
  // 1ms is the smallest interval taken; the table of faulty files has 999us refused.
  EXPECT_EQ(std::get<SetSignal>(steps[3].action).jitter,
            (sim::Jitter{50, sim::kMillisecond, 3}));
  // An empty optional does not equal a value, so this asks for more than no jitter: the map form
  // without the key must still set one, with the default fields.
  EXPECT_EQ(std::get<SetSignal>(steps[4].action).jitter, sim::Jitter{});
  // A step with no value is a YAML null, which must be read as a cut at once and not as a fault.
  EXPECT_EQ(std::get<PowerCut>(steps[5].action).when, PowerCut::When::kNow);
  EXPECT_EQ(std::get<PowerCut>(steps[6].action).at, 2500 * sim::kMillisecond);
  const PowerCut& in_write = std::get<PowerCut>(steps[7].action);
  // write and keep go together and choose this kind of cut; with "at" the cut goes by time
  // instead.
  EXPECT_EQ(in_write.when, PowerCut::When::kInWrite);
  EXPECT_EQ(in_write.write, 3);
  EXPECT_EQ(in_write.keep, 10);
  EXPECT_EQ(std::get<PowerOn>(steps[8].action).after, 5 * sim::kSecond);
  const DiskFault& fault = std::get<DiskFault>(steps[9].action);
  // One step may set several faults at a time, and each must land in its own field.
  EXPECT_EQ(fault.full_at, 300u);
  EXPECT_EQ(fault.error_at->op, sim::DiskOp::kClose);
  EXPECT_EQ(fault.error_at->k, 2);
  // The step gives keep but no k, so this is the default: the first one.
  EXPECT_EQ(fault.short_write->k, 1);
  EXPECT_EQ(fault.short_write->keep, 4);
  // The plain word is taken in place of the map; "{}" is refused, as the table of faulty files
  // shows.
  EXPECT_TRUE(std::get<DiskFault>(steps[10].action).clear);
}

// The header and step names of other board simulators' CI scenario files.
TEST(Parse, TakesTheNamesOfOtherSimulatorsFiles) {
  scenario::ParseResult parsed = ParseText(
      "name: 'Basic test'\nversion: 1\nauthor: 'A. Tester'\nsteps:\n  - delay: 500ms\n", "t.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  ASSERT_EQ(parsed.scenario->steps.size(), 1u);
  // The kind keeps the name written in the file, while the action is the same Wait that a "wait"
  // step gives. Code that chooses by kind has to know both names.
  EXPECT_EQ(parsed.scenario->steps[0].kind, "delay");
  const auto& wait = std::get<scenario::step::Wait>(parsed.scenario->steps[0].action);
  EXPECT_EQ(wait.duration, 500 * sim::kMillisecond);
  EXPECT_FALSE(wait.until);
}

// The two steps with "at" come first because one after a step without it is refused, and the mark
// stands before the steps that name it for the same reason.
TEST(Parse, ReadsTheStepsThatLookBackAndTheStartUpSteps) {
  scenario::ParseResult parsed = ParseText(R"(steps:
  - press-button: 1
    at: 0ms
  - {at: 2ms, key: Up}
  - mark: gate
  - expect-output: {title: " Operator: ", text: "Ugyldig kommando!\fh: HELP<LF>"}
  - wait-output: {title: " Operator: ", equals: "x", since: gate, timeout: 1s}
  - expect-port-reads: {port: 0x300, values: [0xFE], since: gate}
  - expect-port-sequence: {ports: [0x30B, 0x309], accesses: ["out 0x30B 0x40", "in 0x309", "in 0x309 0x12"]}
)",
                                           "t.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  const std::vector<scenario::Step>& steps = parsed.scenario->steps;
  using namespace scenario::step;
  // A time of zero is still a time: the optional holds 0, unlike that of the third step, which is
  // empty. Code that tests this value has to keep the two apart.
  EXPECT_EQ(steps[0].at, 0);
  // The line of the step's first key; its "at" is on the line below.
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[1].at, 2 * sim::kMillisecond);
  EXPECT_FALSE(steps[2].at);
  EXPECT_EQ(std::get<Mark>(steps[2].action).name, "gate");
  // YAML decodes \f to a form feed, which is then put in the <FF> form, while "<LF>" was written
  // that way and is left alone. Both spellings thus end in one form to compare with.
  EXPECT_EQ(std::get<ExpectOutput>(steps[3].action).check.contains, "Ugyldig kommando!<FF>h: HELP<LF>");
  EXPECT_FALSE(std::get<ExpectOutput>(steps[3].action).check.since);
  EXPECT_EQ(std::get<WaitOutput>(steps[4].action).check.since, "gate");
  EXPECT_EQ(std::get<WaitOutput>(steps[4].action).timeout, sim::kSecond);
  // Reads and writes of a port share this action type; the flag tells them apart.
  EXPECT_FALSE(std::get<ExpectPortBytes>(steps[5].action).writes);
  const auto& sequence = std::get<ExpectPortSequence>(steps[6].action);
  // The order is the one in the file; the ports are not sorted.
  EXPECT_EQ(sequence.ports, (std::vector<std::uint16_t>{0x30B, 0x309}));
  // The first field is true for "out". An "in" without a byte leaves the value empty, which is
  // different from asking for the byte 0.
  EXPECT_EQ(sequence.accesses, (std::vector<PortAccess>{{true, 0x30B, 0x40}, {false, 0x309, std::nullopt},
                                                        {false, 0x309, 0x12}}));
}

TEST(Parse, LineEndsInTypedTextAreEnterAndCtrlJIsTheLineFeed) {
  scenario::ParseResult parsed =
      ParseText("steps:\n  - type: \"a\\nb\\r\\n\"\n  - key: Ctrl-J\n", "keys.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  using namespace scenario::step;
  // Each line feed becomes a carriage return by itself, so "\r\n" gives two of them and not one:
  // a, CR, b, CR, CR.
  EXPECT_EQ(std::get<Type>(parsed.scenario->steps[0].action).bytes, "a\rb\r\r");
  const Key& line_feed = std::get<Key>(parsed.scenario->steps[1].action);
  // Sent as the character 10 with no change to a carriage return, so a key step is the way to send
  // a line feed.
  EXPECT_FALSE(line_feed.scan);
  EXPECT_EQ(line_feed.code, 10);
}

// Unquoted, YAML keeps a backslash as it is: the file still reads, with a
// warning that the text types the backslash.
TEST(Parse, AnUnquotedEscapeInTypedTextIsWarnedOf) {
  struct Case {
    const char* step;
    const char* warning;  // empty: none
  } cases[] = {
      {"type: l\\r", "k.yaml:3: warning: type: l\\r is not quoted, so it types a backslash and an r; "
                      "for Enter, quote it: type: \"l\\r\""},
      {"type-burst: a\\tb", "k.yaml:3: warning: type-burst: a\\tb is not quoted, so it types a backslash and a t; "
                             "for Tab, quote it: type-burst: \"a\\tb\""},
      {"{type: say \"hi\"\\n, at: 5ms}", "k.yaml:3: warning: type: say \"hi\"\\n is not quoted, so it types a "
                                          "backslash and an n; for Enter, quote it: type: \"say \\\"hi\\\"\\n\""},
      {"type: \"l\\r\"", ""},
      {"type: \"l\\\\r\"", ""},  // a backslash asked for
      {"type: a\\b\\", ""},
      {"key: Enter", ""},
  };
  for (const Case& c : cases) {
    // Adds the step to any failure in this round, as the checks below do not say which case they
    // belong to.
    SCOPED_TRACE(c.step);
    scenario::ParseResult parsed = ParseText(std::string("name: keys\nsteps:\n  - ") + c.step + "\n", "k.yaml");
    // A warning must not keep the file from reading.
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    if (*c.warning) {
      // Compares the whole list, so a second warning or a repeated one fails too.
      EXPECT_EQ(parsed.warnings, std::vector<std::string>{c.warning});
    } else {
      // The first warning is printed only when the check has failed, that is when there is one, so
      // the index is valid.
      EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings[0];
    }
  }
  // The text is typed as written.
  EXPECT_EQ(std::get<scenario::step::Type>(ParseText("steps:\n  - type: l\\r\n", "k.yaml").scenario->steps[0].action)
                .bytes,
            "l\\r");
}

// A file that says nothing about the board must give the same start each time, so the clock is a
// fixed date and not the time of the host.
TEST(Parse, BoardDefaultsRepeat) {
  scenario::ParseResult parsed = ParseText("steps: []\n", "dir/start-up.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  // Taken from the path when the file gives no name, without the folder and the extension.
  EXPECT_EQ(parsed.scenario->name, "start-up");
  const sim::MachineConfig& b = parsed.scenario->board;
  // Compared as one vector, so a failure prints the whole date and time and not just the part that
  // differs.
  EXPECT_EQ((std::vector<int>{b.year, b.month, b.day, b.hour, b.minute, b.second}),
            (std::vector<int>{2003, 10, 27, 14, 5, 9}));
  EXPECT_EQ(b.switches_on, 0);
  EXPECT_EQ(b.signal_hz, 100000u);
}

// The keys that give no byte send scan code set 1 as the keyboard does;
// held ones go down before the key and up after it, the last first.
TEST(KeyNames, StrokesSendMakeAndBreakCodesAroundTheKey) {
  using scenario::KeyCode;
  using scenario::KeyStroke;
  // A stroke is the bytes sent before the key, the key itself and the bytes sent after it. The key
  // is empty for a name that is only a held or lock key. A break code is the make code with the
  // top bit set: 0x2A gives 0xAA. For the right Ctrl and Alt the prefix 0xE0 comes before both.
  // Pause sends its make and break bytes together, so nothing is left for its release.
  const struct {
    const char* name;
    KeyStroke stroke;
  } cases[] = {
      {"Up", {{}, KeyCode{true, 0x48}, {}}},
      {"LShift", {{0x2A}, std::nullopt, {0xAA}}},
      {"RShift", {{0x36}, std::nullopt, {0xB6}}},
      {"RCtrl", {{0xE0, 0x1D}, std::nullopt, {0xE0, 0x9D}}},
      {"RAlt", {{0xE0, 0x38}, std::nullopt, {0xE0, 0xB8}}},
      {"CapsLock", {{0x3A}, std::nullopt, {0xBA}}},
      {"ScrollLock", {{0x46}, std::nullopt, {0xC6}}},
      {"Pause", {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, std::nullopt, {}}},
      {"Shift+F1", {{0x2A}, KeyCode{true, 0x54}, {0xAA}}},
      {"Shift+A", {{0x2A}, KeyCode{false, 'A'}, {0xAA}}},
      {"Shift+Tab", {{0x2A}, KeyCode{true, 0x0F}, {0xAA}}},
      {"Ctrl+F12", {{0x1D}, KeyCode{true, 0x8A}, {0x9D}}},
      {"RCtrl+Left", {{0xE0, 0x1D}, KeyCode{true, 0x73}, {0xE0, 0x9D}}},
      {"Ctrl+C", {{0x1D}, KeyCode{false, 3}, {0x9D}}},
      {"Alt+X", {{0x38}, KeyCode{true, 0x2D}, {0xB8}}},
      {"Alt+1", {{0x38}, KeyCode{true, 0x78}, {0xB8}}},
      {"Alt+0", {{0x38}, KeyCode{true, 0x81}, {0xB8}}},
      {"Alt+F10", {{0x38}, KeyCode{true, 0x71}, {0xB8}}},
      {"Ctrl+Alt+Del", {{0x1D, 0x38}, KeyCode{true, 0x53}, {0xB8, 0x9D}}},
      {"LShift+RShift+Home", {{0x2A, 0x36}, KeyCode{true, 0x47}, {0xB6, 0xAA}}},
  };
  for (const auto& c : cases) {
    std::string problem;
    // The problem text is printed with the name, so a name that is refused by mistake shows the
    // reason in the failure.
    EXPECT_EQ(scenario::KeyStrokeByName(c.name, &problem), c.stroke) << c.name << ": " << problem;
  }
  // Each of these must be refused and not read as the nearest valid name: a part left empty, a
  // lock key used as a held one, a key that gives nothing with the one held, Shift given twice, an
  // unknown name, and a small letter where names have capitals.
  for (const char* bad : {"Shift+", "+F1", "CapsLock+A", "RAlt+Q", "Alt+Enter", "Shift+1",
                          "Ctrl+Alt-X", "Shift+Shift-Tab", "Hyper+A", "Ctrl+Esc", "Shift+a"}) {
    std::string problem;
    EXPECT_FALSE(scenario::KeyStrokeByName(bad, &problem)) << bad;
    // The problem must quote the whole name as given and not only the part that was wrong, so that
    // it can be found in the file.
    EXPECT_THAT(problem, ::testing::HasSubstr(bad));
  }
}

TEST(KeyNames, RoundTripAndGiveTheDriversCodes) {
  EXPECT_EQ(scenario::KeyByName("Alt-A"), (scenario::KeyCode{true, 0x1E}));
  EXPECT_EQ(scenario::KeyByName("Alt-M"), (scenario::KeyCode{true, 0x32}));
  // F10 and F11 are checked because the codes do not run on between them: 0x44 is followed by
  // 0x85, so the code cannot be worked out by adding the number to a base.
  EXPECT_EQ(scenario::KeyByName("F10"), (scenario::KeyCode{true, 0x44}));
  EXPECT_EQ(scenario::KeyByName("F11"), (scenario::KeyCode{true, 0x85}));
  EXPECT_EQ(scenario::KeyByName("Backspace"), (scenario::KeyCode{false, 8}));
  EXPECT_EQ(scenario::KeyByName("Ctrl-J"), (scenario::KeyCode{false, 10}));
  // Ctrl with a letter gives the letter's place in the alphabet, from 1 for A to 26 for Z.
  EXPECT_EQ(scenario::KeyByName("Ctrl-A"), (scenario::KeyCode{false, 1}));
  EXPECT_EQ(scenario::KeyByName("Ctrl-Z"), (scenario::KeyCode{false, 26}));
  // Names are matched exactly: capitals count, the numbers run from F1 to F12 with no leading
  // zero, and Ctrl- needs a capital letter after it.
  for (const char* bad : {"F0", "F13", "F01", "Alt-a", "Alt-1", "up", "Ctrl-j", "Ctrl-@", "Ctrl-"}) {
    EXPECT_FALSE(scenario::KeyByName(bad)) << bad;
  }
  // An int and not a byte, as a byte would wrap from 255 to 0 and the loop would not end.
  for (int scan = 0; scan < 256; ++scan) {
    const std::string name = scenario::NameOfScan(static_cast<std::uint8_t>(scan));
    // An empty name means that the code has none, and there is nothing to read back. Where a name
    // is given, it must lead back to the same code, so no two codes may share one.
    if (name.empty()) continue;
    EXPECT_EQ(scenario::KeyByName(name), (scenario::KeyCode{true, static_cast<std::uint8_t>(scan)})) << name;
  }
  // Without this, the loop above would pass if every name came back empty.
  EXPECT_EQ(scenario::NameOfScan(0x2D), "Alt-X");
}

// Nothing that reaches a terminal may carry a control sequence.
TEST(Texts, ControlBytesAreEscaped) {
  // Quote gives a YAML text in double quotes; Printable adds none, keeps a line feed, and leaves
  // quotes and backslashes alone. The two bytes C2 9B are one control character in UTF-8 and come
  // out as \x9B, while bytes that are not valid UTF-8 are escaped one at a time. The literals are
  // split after \x9B, since C++ would otherwise take the 2 that follows as one more hex digit.
  const struct {
    std::string text, quoted, printable;
  } cases[] = {
      {"\x1B]0;PWNED\a\x1B[2J", "\"\\e]0;PWNED\\x07\\e[2J\"", "\\e]0;PWNED\\x07\\e[2J"},
      {"a\nb\r\t\x7F", "\"a\\nb\\r\\t\\x7F\"", "a\nb\\r\\t\\x7F"},
      {"\xC2\x9B" "2J \xC2\xA0", "\"\\x9B" "2J \xC2\xA0\"", "\\x9B" "2J \xC2\xA0"},  // C1 CSI; NBSP stays
      {"\x9B\xFF\xC3", "\"\\x9B\\xFF\\xC3\"", "\\x9B\\xFF\\xC3"},             // not UTF-8
      {"\"\\ æøå ┌", "\"\\\"\\\\ æøå ┌\"", "\"\\ æøå ┌"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scenario::Quote(c.text), c.quoted);
    EXPECT_EQ(scenario::Printable(c.text), c.printable);
  }
  // A quoted text reads back as itself in YAML.
  for (const std::string text : {"\x1B[2J\a", "\xC2\x9B", "a \"b\" \\ ø"}) {
    // The texts here are all valid UTF-8. A lone byte 9B would not come back: it is also written
    // as \x9B, which YAML reads as the character with the two bytes C2 9B.
    scenario::ParseResult parsed = ParseText("name: " + scenario::Quote(text) + "\nsteps: []\n", "t.yaml");
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    EXPECT_EQ(parsed.scenario->name, text);
  }
}

TEST(Durations, ReadBackExactly) {
  // The values reach the edges of the nine decimal places: one nanosecond is "0.000000001s", an
  // hour and 7 ns is "3600.000000007s", and the last uses all nine places, "123.456789012s".
  // Reading them back through a rounded fraction would show here.
  for (sim::Nanos t : {sim::Nanos{0}, sim::Nanos{1}, 250 * sim::kMillisecond, 3600 * sim::kSecond + 7,
                       sim::Nanos{123456789012}}) {
    EXPECT_EQ(host::ParseDuration(scenario::FormatDuration(t)), t) << scenario::FormatDuration(t);
  }
  // Fixes the text itself, since "1.250s" would read back to the same time and pass the loop
  // above.
  EXPECT_EQ(scenario::FormatDuration(1250 * sim::kMillisecond), "1.25s");
}

}  // namespace
