/*
 * Holds the scenario step writer to the reader by round trips: a step's YAML text is parsed,
 * written with ToYaml and parsed again, and both readings have to agree. The first test starts
 * from text and also pins the exact spelling ToYaml picks, while the second starts from actions
 * built in code, with values at the edges of what the text can carry. Both go through the
 * fixture's Last, which wraps step lines in a minimal scenario and hands back the final step or
 * the parse error.
 */
#include "scenario/step_codec.h"

#include <gtest/gtest.h>

#include <set>

#include "scenario_fixture.h"

namespace {

// Last supplies only the "steps:" key, so callers bring whole list items with their own "  - "
// indentation and newline. Steps placed ahead of the one under test, such as marks, are parsed
// along with it but not returned.
class StepCodecTest : public ScenarioTest {
 protected:
  // The last step of a scenario whose steps are these lines.
  std::optional<scenario::Step> Last(const std::string& steps, std::string* error) {
    const scenario::ParseResult parsed = scenario::ParseText("steps:\n" + steps, Path("t.yaml"));
    // The error is set only on this path; after a success the caller's string keeps whatever it
    // held.
    if (!parsed.scenario) {
      *error = parsed.error;
      return std::nullopt;
    }
    // back() needs at least one step, which holds because the callers always end their text with
    // the step under test.
    return parsed.scenario->steps.back();
  }
};

// Every step, in the forms the reader takes, is written in its one form, and
// that reads back as the same step.
TEST_F(StepCodecTest, EveryStepIsWrittenInOneFormThatReadsBackTheSame) {
  // The signal-file row names this file, so it is written before the loop parses anything.
  WriteFile("steps.csv", "time,frequency\n0,100kHz\n1s,2kHz\n");
  struct Case {
    std::string step;     // as a file may have it, after "- "
    std::string written;  // the one form
  };
  // Several rows pin what the writer leaves out or normalises. A count of 1 with every 20ms and no
  // bounce shrinks to "press-button: 1", while every 1ms with count 3 stays and comes out as
  // 0.001s. Frequencies take the largest unit that divides them: 2000 becomes 2kHz but 2500 stays
  // 2500Hz. In the rows with "\n    at:", the four spaces line the key up with the step's own key
  // after "  - ", making it a second key of the same map; such steps are written in braces.
  const Case cases[] = {
      {R"(type: "l\r")", R"(type: "l\r")"},
      {R"(type: "æ\n\t\e\b")", R"(type: "æ\r\t\e\b")"},
      {R"(type-burst: "ab \"c\"")", R"(type-burst: "ab \"c\"")"},
      {"key: Up", "key: Up"},
      {"key: Shift+F1", "key: Shift+F1"},
      {"key: CapsLock", "key: CapsLock"},
      {"delay: 250ms", "wait: 0.25s"},
      {"wait: 1.5s", "wait: 1.5s"},
      {"wait: {until: 12.5s}", "wait: {until: 12.5s}"},
      {"press-button:", "press-button: 1"},
      {"press-button: 3", "press-button: 3"},
      {"press-button: {count: 1, every: 20ms, bounce: false}", "press-button: 1"},
      {"press-button: {count: 3, every: 1ms, bounce: true}", "press-button: {count: 3, every: 0.001s, bounce: true}"},
      {"press-button: {bounce: {seed: 7}}", "press-button: {bounce: {seed: 7}}"},
      {"press-button: {every: 5ms}", "press-button: {every: 0.005s}"},
      {R"(set-switches: "10000001")", R"(set-switches: "10000001")"},
      {"set-switch: {n: 3, on: true}", "set-switch: {n: 3, on: true}"},
      {"set-switch: {n: 0, on: false}", "set-switch: {n: 0, on: false}"},
      {"set-signal: 250kHz", "set-signal: 250kHz"},
      {"set-signal: 2500", "set-signal: 2500Hz"},
      {"set-signal: 2000", "set-signal: 2kHz"},
      {"set-signal: 1MHz", "set-signal: 1MHz"},
      {"set-signal: 0", "set-signal: 0"},
      {"set-signal: {hz: 100kHz}", "set-signal: {hz: 100kHz}"},
      {"set-signal: {hz: 100kHz, jitter: 2kHz}", "set-signal: {hz: 100kHz, jitter: 2kHz}"},
      {"set-signal: {hz: 100kHz, jitter: {amplitude: 2kHz, every: 10ms, seed: 0}}",
       "set-signal: {hz: 100kHz, jitter: 2kHz}"},
      {"set-signal: {hz: 100kHz, jitter: {amplitude: 1500, every: 1ms, seed: 7}}",
       "set-signal: {hz: 100kHz, jitter: {amplitude: 1500Hz, every: 0.001s, seed: 7}}"},
      {"set-signal: {hz: 5, jitter: {amplitude: 0, seed: 3}}", "set-signal: {hz: 5Hz, jitter: {amplitude: 0, seed: 3}}"},
      {"signal-file: steps.csv", "signal-file: steps.csv"},
      {"power-cut:", "power-cut:"},
      {"power-cut: {at: 12s}", "power-cut: {at: 12s}"},
      {"power-cut: {write: 3, keep: 0}", "power-cut: {write: 3, keep: 0}"},
      {"power-on:", "power-on:"},
      {"power-on: {after: 0s}", "power-on:"},
      {"power-on: {after: 5s}", "power-on: {after: 5s}"},
      {"disk-fault: clear", "disk-fault: clear"},
      {"disk-fault: {clear: true}", "disk-fault: clear"},
      {"disk-fault: {full-at: 4096}", "disk-fault: {full-at: 4096}"},
      {"disk-fault: {error-at: {op: write}}", "disk-fault: {error-at: {op: write, k: 1}}"},
      {"disk-fault: {short-write: {keep: 3}}", "disk-fault: {short-write: {k: 1, keep: 3}}"},
      {"disk-fault: {short-write: {keep: 3, k: 2}, error-at: {op: close, k: 4}, full-at: 0, clear: true}",
       "disk-fault: {clear: true, full-at: 0, error-at: {op: close, k: 4}, short-write: {k: 2, keep: 3}}"},
      {R"(expect-window: {title: " LEDs: ", text: "Leds: 1"})", R"(expect-window: {title: " LEDs: ", text: "Leds: 1"})"},
      {R"(expect-window: {title: T, equals: "a\nb", cursor: [79, 24]})",
       R"(expect-window: {title: "T", equals: "a\nb", cursor: [79, 24]})"},
      {"expect-window: {title: T}", R"(expect-window: {title: "T"})"},
      {"wait-window: {title: T, text: x, timeout: 2s}", R"(wait-window: {title: "T", text: "x", timeout: 2s})"},
      {"wait-window: {title: T, cursor: [0, 0], timeout: 10s}", R"(wait-window: {title: "T", cursor: [0, 0]})"},
      {R"(expect-screen: {row: 2, col: 5, text: "┌ Operator:", attr: 13})",
       R"(expect-screen: {row: 2, col: 5, text: "┌ Operator:", attr: 13})"},
      {"expect-screen: {row: 24, col: 79, text: x}", R"(expect-screen: {row: 24, col: 79, text: "x"})"},
      {R"(expect-leds: "00010000")", R"(expect-leds: "00010000")"},
      {"expect-port: {port: 0x300, value: 0xF7}", "expect-port: {port: 0x300, value: 0xF7}"},
      {"expect-port: {port: 96, value: 5}", "expect-port: {port: 0x60, value: 0x05}"},
      {"expect-port-writes: {port: 0x30B, values: [0x76, 1]}", "expect-port-writes: {port: 0x30B, values: [0x76, 0x01]}"},
      {"expect-port-reads: {port: 0x300, values: [], since: gate}", "expect-port-reads: {port: 0x300, values: [], since: gate}"},
      {R"(expect-port-sequence: {ports: [0x30b, 0x309], accesses: ["out 0x30B 64", "in 0x309", "in 0x309 0x12"]})",
       R"(expect-port-sequence: {ports: [0x30B, 0x309], accesses: ["out 0x30B 0x40", "in 0x309", "in 0x309 0x12"]})"},
      {"expect-port-sequence: {ports: [0x60], accesses: [], since: gate}",
       "expect-port-sequence: {ports: [0x60], accesses: [], since: gate}"},
      {"mark: gate", "mark: gate"},
      {R"(mark: "two words")", R"(mark: "two words")"},
      {R"(mark: "null")", R"(mark: "null")"},
      {"mark: 123", R"(mark: "123")"},
      {R"(expect-output: {title: " Operator: ", text: "Ugyldig<FF>\r"})",
       R"(expect-output: {title: " Operator: ", text: "Ugyldig<FF><CR>"})"},
      {R"(expect-output: {title: T, equals: "", since: "two words"})",
       R"(expect-output: {title: "T", equals: "", since: "two words"})"},
      {"wait-output: {title: T, text: x, timeout: 2s}", R"(wait-output: {title: "T", text: "x", timeout: 2s})"},
      {"wait-output: {title: T, equals: x, since: gate}", R"(wait-output: {title: "T", equals: "x", since: gate})"},
      {"expect-log: []", "expect-log: []"},
      {R"(expect-log: [a, "b \"c\""])", R"(expect-log: ["a", "b \"c\""])"},
      {"expect-file: {name: logfil.txt, size: 0}", "expect-file: {name: logfil.txt, size: 0}"},
      {R"(expect-file: {name: a.txt, bytes-hex: "53 79 0a"})", R"(expect-file: {name: a.txt, bytes-hex: "53 79 0A"})"},
      {R"(expect-file: {name: x, size: 2, bytes-hex: "", exists: true})", R"(expect-file: {name: x, size: 2, bytes-hex: ""})"},
      {"expect-file: {name: a.txt, exists: false}", "expect-file: {name: a.txt, exists: false}"},
      {"expect-file: {name: a.txt, exists: true}", "expect-file: {name: a.txt, exists: true}"},
      {R"(expect-file: {name: "-1 b"  , size: 1})", R"(expect-file: {name: "-1 b", size: 1})"},
      {"expect-exit: 0", "expect-exit: 0"},
      {"expect-exit: {code: -1, timeout: 10s}", "expect-exit: -1"},
      {"expect-exit: {code: 3, timeout: 2.5s}", "expect-exit: {code: 3, timeout: 2.5s}"},
      {"screenshot: shot.png", "screenshot: shot.png"},
      {"screenshot: {file: shot.png}", "screenshot: shot.png"},
      {"screenshot: {file: shot.png, compare-with: screens/ref.png}",
       "screenshot: {file: shot.png, compare-with: screens/ref.png}"},
      {"trace-start:", "trace-start:"},
      {"trace-stop:", "trace-stop:"},
      // During start-up, at an instant.
      {"press-button: 1\n    at: 0ms", "{press-button: 1, at: 0s}"},
      {R"({type: "v\r", at: 5ms})", R"({type: "v\r", at: 0.005s})"},
      {"power-cut:\n    at: 1s", "{power-cut: ~, at: 1s}"},
      {"trace-start:\n    at: 2s", "{trace-start: ~, at: 2s}"},
  };
  // Collects the variant index of each action read. Being a set, it counts a kind once however
  // many rows use it.
  std::set<std::size_t> kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A since: names the mark before it.
    const std::string before = c.step.find("since:") != std::string::npos
                                   ? "  - mark: gate\n  - mark: \"two words\"\n"
                                   : "";
    // Declared afresh for each row and shared by both parses, so a failed assertion prints the
    // message of the parse just made.
    std::string error;
    const std::optional<scenario::Step> read = Last(before + "  - " + c.step + "\n", &error);
    ASSERT_TRUE(read) << error;
    // The written text is compared with the table first and then parsed in the same surroundings,
    // marks included, since a since: in it needs its mark again. A wrong spelling is only an
    // EXPECT, so the row goes on to show whether the text still reads back.
    const std::string written = scenario::ToYaml(*read);
    EXPECT_EQ(written, c.written);
    const std::optional<scenario::Step> again = Last(before + "  - " + written + "\n", &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->action, read->action);
    EXPECT_EQ(again->at, read->at);
    // The kind is the text before the first colon, after skipping the opening brace of a step with
    // an instant. For "{press-button: 1, at: 0s}" the colon is at 13 and the start is 1, so 12
    // characters give "press-button"; for "wait: 0.25s" the start is 0 and the length 4.
    EXPECT_EQ(again->kind, written.substr(written[0] == '{', written.find(':') - (written[0] == '{')));
    kinds.insert(read->action.index());
  }
  // Ties the table to the Action variant: an alternative added there fails here until a row reads
  // it.
  EXPECT_EQ(kinds.size(), std::variant_size_v<scenario::Action>) << "a step kind the table leaves out";
}

// Steps made by the recorder and the explorer rather than read: each reads
// back as itself.
TEST_F(StepCodecTest, MadeStepsReadBackAsThemselves) {
  namespace step = scenario::step;
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) {
    // Byte 10 is left out because a line feed in typed text comes back as a carriage return, as
    // the "æ\n" row of the table shows, so it could not compare equal.
    if (b != 10) all_bytes += static_cast<char>(b);
  }
  step::PressButton press;
  press.count = 2;
  // 4000000000 fits an unsigned 32-bit seed but is beyond the signed maximum of 2147483647, so a
  // reader or writer that went through int would be caught.
  press.bounce = {sim::Bounce::kSeeded, 4000000000u};
  step::DiskFault fault;
  fault.error_at = step::DiskFault::ErrorAt{sim::DiskOp::kRead, 1000000000};
  step::ExpectFile file;
  file.name = "logfil.txt";
  // The length is given because the first byte is a NUL, which would end a plain C string and
  // leave the name paired with no bytes.
  file.bytes = std::string("\0\xFF\n", 3);
  step::PowerCut cut;
  cut.when = step::PowerCut::When::kAt;
  cut.at = 1;
  // The wait ends in a single odd unit, so rounding while printing seconds would change it.
  // 10'000'000 Hz is the highest frequency ParseFrequency takes, and 999'999 does not divide by
  // 1000, so it cannot be shortened to kHz. The first jitter has amplitude 0 but a nonzero seed,
  // which must survive. The log texts mix a control code, UTF-8, a quote and a backslash, and end
  // with an empty record.
  const scenario::Action actions[] = {
      step::Type{all_bytes, false},
      step::Wait{3'600'000'000'001, true},
      press,
      step::SetSignal{10'000'000, sim::Jitter{0, 10 * sim::kMillisecond, 4000000000u}},
      step::SetSignal{999'999, sim::Jitter{1000, 5 * sim::kSecond, 0}},
      cut,
      fault,
      file,
      step::ExpectLog{{"\x01 \xC3\xA6 \"\\", ""}},
  };
  for (const scenario::Action& action : actions) {
    // This passes a bare Action, which has no instant, so the text never takes the braced form
    // with at: and only the action is compared below.
    const std::string written = scenario::ToYaml(action);
    SCOPED_TRACE(written);
    std::string error;
    const std::optional<scenario::Step> read = Last("  - " + written + "\n", &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->action, action);
  }
}

}  // namespace
