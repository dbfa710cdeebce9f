#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "scenario/screenshot.h"
#include "scenario_fixture.h"

// The stand-in's start-up ends at its first tick, 10 ms in, when it waits
// for a key: the first step sees its windows, and times in the reports are
// 0.01 s on from the steps' own.
namespace {

using ::testing::HasSubstr;

// One row of the table of scenarios that hold. The name ends up in the test's name, so it must be
// unique and made of letters, digits and underscores, or GoogleTest refuses it.
struct Case {
  const char* name;
  const char* yaml;
};

class Steps : public ScenarioTest, public ::testing::WithParamInterface<Case> {};

// Each scenario holds on the stand-in; a step kind that did nothing, or the
// wrong thing, makes its expectation fail.
TEST_P(Steps, Hold) {
  // Run gives the failure report as text, so comparing with an empty string prints the whole
  // report when a step does not hold.
  EXPECT_EQ(Run(GetParam().yaml), "");
  // The setting stays on for the second run, which must behave the same without a folder behind
  // the disk.
  settings_.disk_in_memory = true;
  EXPECT_EQ(Run(GetParam().yaml), "") << "on a disk in memory";
}

// The expected numbers follow from the steps. A count lasts 100 ms, so 50 kHz gives 5000 and 250
// kHz gives 25000. LEDs are lit by a 0 bit: LED 3 alone is 0xFF without bit 3, 0xF7, while the LED
// string counts from the left, "00010000". Of the 20 keys typed in a burst the first 16 arrive,
// but all 20 do when each key is allowed to settle. Output is counted from the last action unless
// a mark is named, and a wait does not count as an action.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Steps,
    ::testing::Values(
        Case{"type", R"(steps:
  - type: "hello\r"
  - expect-window: {title: " Echo: ", equals: "ready\n> hello"}
  - type: "æøå\r"
  - expect-window: {title: " Echo: ", text: "> æøå", cursor: [0, 3]})"},
        Case{"key", R"(steps:
  - key: Up
  - key: Alt-X
  - key: F12
  - key: Enter
  - expect-window: {title: " Echo: ", equals: "ready\nscan: 48\nscan: 2D\nscan: 86\n>"})"},
        Case{"keys_without_a_byte_and_held_keys", R"(steps:
  - key: CapsLock
  - key: Pause
  - key: RCtrl
  - key: Shift+F1
  - key: Shift+A
  - key: Enter
  - expect-output: {title: " Echo: ", equals: "> A\n"}
  - expect-window: {title: " Echo: ", equals: "ready\nscan: 54\n> A"}
  - expect-port-writes: {port: 0x60, values: [0xED, 0x04]}
  - key: CapsLock
  - expect-port-writes: {port: 0x60, values: [0xED, 0x04, 0xED, 0x00]})"},
        Case{"type_burst_keeps_16_keys", R"(steps:
  - type-burst: "abcdefghijklmnopqrst"
  - type: "\r"
  - expect-window: {title: " Echo: ", equals: "ready\n> abcdefghijklmnop"})"},
        Case{"type_settles_each_key", R"(steps:
  - type: "abcdefghijklmnopqrst\r"
  - expect-window: {title: " Echo: ", text: "> abcdefghijklmnopqrst"})"},
        Case{"leds_and_ports", R"(steps:
  - type: "led 3\r"
  - expect-leds: "00010000"
  - expect-port: {port: 0x300, value: 0xF7}
  - type: "port 30b 76\r"
  - expect-port-writes: {port: 0x300, values: [0xFF, 0xF7]}
  - expect-port-writes: {port: 779, values: [0x76]}
  - expect-port-writes: {port: 0x304, values: []})"},
        Case{"button_and_switches", R"(board: {switches: "11000000"}
steps:
  - press-button: 2
  - wait-window: {title: " Button: ", equals: "presses: 2 11000000"}
  - set-switches: "00000001"
  - set-switch: {n: 3, on: true}
  - press-button:
  - expect-window: {title: " Button: ", equals: "presses: 3 00010001"}
  - press-button: {count: 2, every: 1ms}
  - expect-window: {title: " Button: ", text: "presses: 5"})"},
        Case{"signal", R"(board: {signal: 50kHz}
steps:
  - type: "count\r"
  - wait-window: {title: " Echo: ", equals: "ready\ncounts: 5000", timeout: 200ms}
  - set-signal: 250kHz
  - type: "count\r"
  - wait-window: {title: " Echo: ", text: "counts: 25000", timeout: 200ms}
  - set-signal: 0
  - type: "count\r"
  - wait-window: {title: " Echo: ", text: "counts: 0", timeout: 200ms})"},
        Case{"screen_cells", R"(steps:
  - expect-screen: {row: 2, col: 2, text: "┌ Echo: ──", attr: 13}
  - expect-screen: {row: 3, col: 4, text: "ready"}
  - expect-screen: {row: 0, col: 0, text: "  ", attr: 7})"},
        Case{"log_after_seeded_records", R"(disk:
  logfil.txt: {records: ["Process LED startet", "Systemet lukkes"]}
steps:
  - type: "log hej\r"
  - expect-log: ["Process LED startet", "Systemet lukkes", "hej"])"},
        Case{"files", R"(disk:
  a.txt: {text: "Sy\r\n"}
  b.bin: {bytes-hex: "00 ff 7F"}
steps:
  - expect-file: {name: a.txt, size: 4, bytes-hex: "53 79 0D 0A"}
  - expect-file: {name: b.bin, bytes-hex: "00FF7F"}
  - expect-file: {name: c.txt, exists: false}
  - expect-file: {name: logfil.txt, size: 0})"},
        Case{"exit_then_final_state", R"(steps:
  - type: "led 0\r"
  - type: "exit 3\r"
  - expect-exit: {code: 3, timeout: 1s}
  - type: "led 1\r"
  - expect-leds: "10000000"
  - expect-window: {title: " Echo: ", equals: "ready"})"},
        Case{"fatal_examined_by_expect_exit", R"(steps:
  - type: "fatal\r"
  - expect-exit: 1)"},
        Case{"output_since_the_last_action_or_a_mark", R"(steps:
  - expect-output: {title: " Echo: ", equals: "ready\n"}
  - type: "hi\r"
  - expect-output: {title: " Echo: ", equals: "> hi\n"}
  - expect-window: {title: " Echo: ", text: "> hi"}
  - expect-output: {title: " Echo: ", equals: "> hi<LF>"}
  - mark: two
  - type: "a\r"
  - wait: 1ms
  - expect-output: {title: " Echo: ", equals: ""}
  - expect-output: {title: " Echo: ", equals: "> a\n", since: two}
  - expect-output: {title: " Button: ", equals: ""}
  - press-button: 1
  - expect-output: {title: " Button: ", equals: "<FF>presses: 1 00000000"})"},
        Case{"wait_output", R"(steps:
  - type: "count\r"
  - wait-output: {title: " Echo: ", text: "counts: 10000\n", timeout: 200ms})"},
        Case{"port_reads_and_sequence", R"(board: {switches: "10000000"}
steps:
  - expect-port-reads: {port: 0x300, values: []}
  - press-button: 1
  - mark: pressed
  - press-button: 1
  - expect-port-reads: {port: 0x300, values: [0xFE, 0xFE]}
  - expect-port-reads: {port: 0x300, values: [0xFE], since: pressed}
  - expect-port-writes: {port: 0x300, values: [], since: pressed}
  - type: "count\r"
  - wait-output: {title: " Echo: ", text: "counts: ", timeout: 200ms}
  - expect-port-sequence:
      ports: [0x30B, 0x309]
      accesses: ["out 0x30B 0x76", "out 0x309 0", "out 0x309 0", "out 0x30B 0x40", "in 0x309",
                 "in 0x309", "out 0x30B 0x40", "in 0x309", "in 0x309"]
  - expect-port-sequence: {ports: [0x300], accesses: ["in 0x300 0xFE"], since: pressed})"},
        Case{"steps_during_start_up", R"(steps:
  - {press-button: 1, at: 0ms}
  - {type: "hi\r", at: 5ms}
  - expect-window: {title: " Button: ", text: "presses: 1"}
  - expect-window: {title: " Echo: ", text: "> hi"})"},
        Case{"still_running_at_the_end", R"(steps:
  - wait: 1h)"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Waveform files beside the scenario play from the step's time on; a bad one
// names the step's line and its own.
TEST_F(ScenarioTest, SignalFilesDriveTheCardFromTheirStep) {
  // Times in the file count from the signal-file step. The first count runs within the first 150
  // ms, at 50 kHz; with the 100 ms wait after it, the second starts past the change to 250 kHz.
  WriteFile("f.csv", "time,frequency\n0,50kHz\n150ms,250kHz\n");
  // With a time unit of 1 ms, the switch is on from the start and the button goes down, up and
  // down again at 10 ms. Both presses share one time stamp and both must count: nothing after 9
  // ms, two presses after 10.
  WriteFile("p.vcd", "$timescale 1 ms $end\n$var wire 1 b button $end\n$var wire 1 s sw0 $end\n"
                     "$enddefinitions $end\n#0\n0b\n1s\n#10\n1b\n0b\n1b\n#11\n0b\n");
  EXPECT_EQ(Run(R"(steps:
  - signal-file: f.csv
  - type: "count\r"
  - wait-window: {title: " Echo: ", equals: "ready\ncounts: 5000", timeout: 200ms}
  - wait: 100ms
  - type: "count\r"
  - wait-window: {title: " Echo: ", text: "counts: 25000", timeout: 200ms}
  - signal-file: p.vcd
  - wait: 9ms
  - expect-window: {title: " Button: ", equals: ""}
  - wait: 1ms
  - expect-window: {title: " Button: ", equals: "presses: 2 10000000"})"),
            "");
  // The time goes from 5 back to 4 on the file's fifth line, which is the line the message must
  // name.
  WriteFile("bad.vcd", "$timescale 1 ns $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n#5\n#4\n");
  // Parsing alone finds the error, with no run. The path given for the scenario text is what
  // bad.vcd is looked up beside.
  scenario::ParseResult parsed = scenario::ParseText("steps:\n  - signal-file: bad.vcd\n", Path("t.yaml"));
  EXPECT_EQ(parsed.error, Path("t.yaml") + ":2: signal-file: " + Path("bad.vcd") + ":5: \"#4\" goes back in time");
}

TEST_F(ScenarioTest, ReportNamesFileStepLineTimeAndTheWholeWindow) {
  // Compares the whole report, so a change in its layout shows here first. The time is the 10 ms
  // of start-up plus the 250 ms wait; typing takes no virtual time, which is why both tasks have
  // been blocked for exactly 0.25 s.
  EXPECT_EQ(Run(R"(name: echo
steps:
  - type: "hi\r"
  - wait: 250ms
  - expect-window: {title: " Echo: ", text: "> ho"}
)"),
            Path("t.yaml") + R"(:5: step 3, expect-window, failed at 0.26s virtual time
  expected: window " Echo: " with the text "> ho"
  found:    window " Echo: " shows:
            | ready
            | > hi
  tasks then:
    virtual time 0.260000 s
      #  task           prio    state              for  waits for
      1  main           3/3     blocked     0.250000 s  a key (semaphore "keyboard")
      2  Proc_Button    4/4     blocked     0.250000 s  semaphore "pressed"
)");
}

// One row of the table of scenarios that fail. The report is a fragment, so a row pins down just
// the lines that matter to its step kind.
struct FailureCase {
  const char* name;
  const char* yaml;
  const char* report;  // what the report must hold
};

class Failures : public ScenarioTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, Report) {
  // A scenario that passes gives an empty report, which holds none of the fragments, so a failure
  // that does not come about is caught too.
  const std::string report = Run(GetParam().yaml);
  EXPECT_THAT(report, HasSubstr(GetParam().report));
  settings_.disk_in_memory = true;
  // Stricter than the fragment: the disk in memory must give the same report to the last
  // character.
  EXPECT_EQ(Run(GetParam().yaml), report) << "on a disk in memory";
}

// Times are the step's own plus 10 ms of start-up: a 2 s timeout that starts at 0.01 s fails at
// 2.01 s. In port_writes the first 0xFF turns all LEDs off, and LED 1 then clears bit 1, giving
// 0xFD. Some rows fail at a step that expects nothing itself: a fatal error is charged to the step
// during which it happened unless an expect-exit follows, and a deadlock to the wait in which the
// tasks stopped, before the next keys are typed.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Failures,
    ::testing::Values(
        FailureCase{"no_such_window", "steps:\n  - expect-window: {title: \" LEDs: \"}",
                    "found:    no window \" LEDs: \" is open (open: \" Echo: \", \" Button: \")"},
        FailureCase{"equals_is_the_whole_text", "steps:\n  - expect-window: {title: \" Echo: \", equals: \"read\"}",
                    "expected: window \" Echo: \" showing exactly:\n            | read\n"
                    "  found:    window \" Echo: \" shows:\n            | ready"},
        FailureCase{"cursor", "steps:\n  - expect-window: {title: \" Echo: \", cursor: [3, 1]}",
                    "with the cursor at [0, 1]"},
        FailureCase{"wait_window_times_out", R"(steps:
  - wait-window: {title: " Echo: ", text: "never", timeout: 2s})",
                    ":2: step 1, wait-window, failed at 2.01s virtual time\n"
                    "  expected: window \" Echo: \" with the text \"never\"\n            within 2s"},
        FailureCase{"screen", "steps:\n  - expect-screen: {row: 3, col: 4, text: \"reddy\", attr: 7}",
                    "expected: row 3, col 4: \"reddy\" in attribute 7\n"
                    "  found:    row 3, col 4: \"ready\" in attributes 13 13 13 13 13"},
        FailureCase{"leds", "steps:\n  - type: \"led 7\\r\"\n  - expect-leds: \"00000000\"",
                    "expected: LEDs 00000000\n  found:    LEDs 00000001"},
        FailureCase{"port_never_written", "steps:\n  - expect-port: {port: 0x304, value: 0}",
                    "found:    nothing written to port 0x304"},
        FailureCase{"port_writes", "steps:\n  - type: \"led 1\\r\"\n  - expect-port-writes: {port: 0x300, values: [0xFF]}",
                    "expected: 1 write to port 0x300: [0xFF]\n"
                    "  found:    2 writes to port 0x300: [0xFF, 0xFD]"},
        FailureCase{"log", R"(steps:
  - type: "log a\r"
  - expect-log: ["b"])",
                    "expected: 1 record:\n            | \"b\"\n  found:    1 record:\n            | \"a\""},
        // Start-up drops a last record that lacks only its final line end.
        FailureCase{"log_record_cut_at_its_last_line_end",
                    "disk: {logfil.txt: {text: \"a\\r\\n2003\\r\\n10\\r\\n1\\r\\n27\\r\\n14\\r\\n5\\r\\n9\\r\\n0\\r\\n"
                    "b\\r\\n2003\\r\\n10\\r\\n1\\r\\n27\\r\\n14\\r\\n5\\r\\n9\\r\\n0\\r\"}}\n"
                    "steps:\n  - expect-log: [a, b]",
                    "found:    1 record:\n            | \"a\""},
        FailureCase{"file_size", "disk: {x: {text: abc}}\nsteps:\n  - expect-file: {name: x, size: 2}",
                    "expected: file \"x\" of 2 bytes\n  found:    file \"x\" of 3 bytes"},
        FailureCase{"file_missing", "steps:\n  - expect-file: {name: y, exists: true}",
                    "found:    no file \"y\""},
        FailureCase{"file_present", "steps:\n  - expect-file: {name: logfil.txt, exists: false}",
                    "found:    file \"logfil.txt\" exists"},
        FailureCase{"output", "steps:\n  - type: \"hi\\r\"\n  - expect-output: {title: \" Echo: \", text: \"> ho\"}",
                    ":3: step 2, expect-output, failed at 0.01s virtual time\n"
                    "  expected: window \" Echo: \" written since step 1 (line 2) with the text:\n"
                    "            | > ho\n"
                    "  found:    window \" Echo: \" was written:\n            | > hi<LF>\n"},
        FailureCase{"output_equals_is_the_whole_text",
                    "steps:\n  - type: \"hi\\r\"\n  - expect-output: {title: \" Echo: \", equals: \"> h\"}",
                    "  expected: window \" Echo: \" written since step 1 (line 2) exactly:\n"
                    "            | > h\n"
                    "  found:    window \" Echo: \" was written:\n            | > hi<LF>\n"},
        FailureCase{"output_equals_is_all_since_power_on",
                    "steps:\n  - expect-output: {title: \" Echo: \", equals: \"ready\"}",
                    "  found:    window \" Echo: \" was written:\n            | ready<LF>\n"},
        FailureCase{"output_none_since_a_mark", R"(steps:
  - mark: m
  - wait: 1s
  - wait-output: {title: " Echo: ", equals: "x\fy", since: m, timeout: 1s})",
                    "  expected: window \" Echo: \" written since the mark \"m\" exactly:\n"
                    "            | x<FF>y\n            within 1s\n"
                    "  found:    window \" Echo: \" was written nothing since the mark \"m\"\n"},
        FailureCase{"port_reads", "steps:\n  - press-button:\n  - expect-port-reads: {port: 0x300, values: [1]}",
                    "  expected: 1 read from port 0x300: [0x01]\n"
                    "  found:    1 read from port 0x300: [0xFF]\n"},
        FailureCase{"port_sequence", R"(steps:
  - type: "count\r"
  - wait-output: {title: " Echo: ", text: "counts: ", timeout: 200ms}
  - expect-port-sequence: {ports: [0x30B, 0x309], accesses: ["out 0x30B 0x76", "in 0x309"]})",
                    "  expected: 2 accesses on ports 0x30B, 0x309: [out 0x30B 0x76, in 0x309]\n"
                    "  found:    9 accesses on ports 0x30B, 0x309: [out 0x30B 0x76, out 0x309 0x00, "
                    "out 0x309 0x00, out 0x30B 0x40, in 0x309 0xE8, in 0x309 0x03, out 0x30B 0x40, "
                    "in 0x309 0xF8, in 0x309 0x2A]\n"},
        FailureCase{"exit_still_running", "steps:\n  - expect-exit: {code: 0, timeout: 3s}",
                    "failed at 3.01s virtual time\n"
                    "  expected: the program ends with exit code 0 within 3s\n"
                    "  found:    the program still runs"},
        FailureCase{"exit_code", "steps:\n  - type: \"exit 4\\r\"\n  - expect-exit: 0",
                    "found:    exit code 4"},
        FailureCase{"exit_by_fatal_error", "steps:\n  - type: \"fatal\\r\"\n  - expect-exit: 0",
                    "found:    exit code 1 after Fatal error in "},
        FailureCase{"fatal_error_unexamined", "steps:\n  - type: \"fatal\\r\"\n  - expect-leds: \"00000000\"",
                    ":2: step 1, type, failed at 0.01s virtual time\n"
                    "  expected: no fatal error, or an expect-exit step for it\n"
                    "  found:    Fatal error in "},
        FailureCase{"deadlock", "steps:\n  - type: \"deadlock\\r\"\n  - wait: 100ms\n  - type: \"hi\\r\"",
                    ":3: step 2, wait, failed at 0.11s virtual time\n"
                    "  expected: tasks that can go on\n"
                    "  found:    deadlock: no task can run again\n"
                    "            cycle of locks: \"Proc_AB\" waits for lock \"lock B\" held by \"Proc_BA\"; "
                    "\"Proc_BA\" waits for lock \"lock A\" held by \"Proc_AB\"\n"
                    "            wait-for chains:\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

namespace idle_board {
// Global because an interrupt routine takes no arguments. Each call of Program makes a new
// semaphore and stores it here, so no handle is carried over from the run before.
SemaphoreHandle button;
// Signals the waiting task, then ends the interrupt on the same line the routine is hooked to;
// without that, the interrupt controller would hold back further interrupts on the line.
void ButtonRoutine() {
  SignalSemaphore(button);
  EndOfInterrupt(5);
}
// Its one task waits on what the button's routine signals, the line let
// through or not.
int Program(bool unmasked) {
  // The order matters: the semaphore exists before the routine that signals it is hooked, and the
  // routine is hooked before its line is let through. The scenario run on it presses no button, so
  // the wait does not end in either case.
  KernelInit(3);
  button = NewSemaphore(kCountingSemaphore, 0, 0, "knapSwitch");
  HookIrq(5, ButtonRoutine);
  if (unmasked) UnmaskIrq(5);
  // Blocks at once, as nothing has been signalled. With the line masked no routine can run to
  // signal it, and that is the deadlock the test expects.
  WaitSemaphore(button);
  return 0;
}
}  // namespace idle_board

// After the last step, a board that nothing can wake fails where it stopped;
// one that an interrupt routine may yet wake waits for input.
TEST_F(ScenarioTest, AnIdleBoardFailsOnlyIfNothingCanWakeIt) {
  // Parsed once and run twice, so the mask is the one difference between the two runs.
  const scenario::Scenario s = Parse("steps:\n  - wait: 50ms\n");
  for (const bool unmasked : {false, true}) {
    const scenario::Outcome outcome =
        scenario::Run(s, settings_, [unmasked] { return idle_board::Program(unmasked); });
    // An error means the run could not be carried out, and it would leave the failure empty as
    // well; without this check the unmasked case could pass for the wrong reason.
    ASSERT_TRUE(outcome.error.empty()) << outcome.error;
    if (unmasked) {
      // The streamed message is evaluated just when the expectation fails, that is, when there is
      // a failure to dereference.
      EXPECT_FALSE(outcome.failure) << scenario::Report(s, *outcome.failure);
      continue;
    }
    // Must stop the test here, since the next statement dereferences the failure.
    ASSERT_TRUE(outcome.failure);
    // No lock is involved, so the report has no cycle of locks and goes straight to the chain of
    // waits.
    EXPECT_THAT(scenario::Report(s, *outcome.failure),
                HasSubstr("  expected: tasks that can go on\n"
                          "  found:    deadlock: no task can run again\n"
                          "            wait-for chains:\n"
                          "              \"main\" waits for semaphore \"knapSwitch\"\n"));
  }
}

TEST_F(ScenarioTest, TheFirstFailureEndsTheRun) {
  // No LED is lit, so either expectation would fail by itself; the report has to be about the
  // first.
  std::string report = Run(R"(steps:
  - expect-leds: "10000000"
  - expect-leds: "01000000"
)");
  EXPECT_THAT(report, HasSubstr(":2: step 1, expect-leds"));
}

TEST_F(ScenarioTest, PressesAreSpacedInVirtualTime) {
  // The presses fall at 0.01, 1.01 and 2.01 s, and the step ends with the last one, not an
  // interval later. The LED expectation is there to fail and so put that time in the report.
  EXPECT_THAT(Run(R"(steps:
  - press-button: {count: 3, every: 1s}
  - expect-leds: "11111111"
)"),
              HasSubstr("failed at 2.01s virtual time"));
}

TEST_F(ScenarioTest, RecordsAreStampedWithTheBoardClock) {
  // A folder given by the test outlives the run, so that the log can be read from it afterwards.
  settings_.disk = Path("disk");
  std::filesystem::create_directory(*settings_.disk);
  EXPECT_EQ(Run(R"(board: {clock: "1999-12-31 23:59:58"}
disk:
  logfil.txt: {records: ["gammel"]}
steps:
  - wait: 3s
  - type: "log ny\r"
)"),
            "");
  std::ifstream in(Path("disk/logfil.txt"), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The seeded record carries the clock's starting time. Three seconds later 23:59:58 has become
  // 00:00:01 and day, month and year have all rolled over. The number after the month is the
  // weekday: 5 for Friday 31 December 1999, 6 for Saturday 1 January 2000.
  EXPECT_EQ(bytes.str(),
            "gammel\r\n1999\r\n12\r\n5\r\n31\r\n23\r\n59\r\n58\r\n0\r\n"
            "ny\r\n2000\r\n1\r\n6\r\n1\r\n0\r\n0\r\n1\r\n0\r\n");
}

TEST_F(ScenarioTest, EachRunHasAFreshDiskAndGivesTheCurrentFolderBack) {
  const auto before = std::filesystem::current_path();
  // The size is checked before anything is logged, so the second run fails if it finds the record
  // that the first one wrote.
  const char* yaml = R"(steps:
  - expect-file: {name: logfil.txt, size: 0}
  - type: "log x\r"
)";
  EXPECT_EQ(Run(yaml), "");
  EXPECT_EQ(Run(yaml), "");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

// Nothing of a disk in memory reaches the host but the screenshots, which
// go where they are asked to, or to a scratch folder of their own.
TEST_F(ScenarioTest, ADiskInMemoryLeavesNoFolder) {
  settings_.disk_in_memory = true;
  // An empty parent of the test's own makes a scratch folder left behind visible.
  settings_.scratch_parent = Path("scratch");
  std::filesystem::create_directory(settings_.scratch_parent);
  const auto before = std::filesystem::current_path();
  // Uses the disk in all its ways: a seeded file, a log record and a screenshot. The steps can see
  // the first two, but just the screenshot may appear on the host.
  EXPECT_EQ(Run("disk: {a.txt: {text: x}}\nsteps:\n  - type: \"log x\\r\"\n  - screenshot: s.png\n"
                "  - expect-file: {name: a.txt, size: 1}\n  - expect-log: [x]\n"),
            "");
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("s.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("a.txt")));
  // With no output folder the screenshot needs a scratch folder, which must be gone again when the
  // run ends.
  settings_.output_dir.clear();
  EXPECT_EQ(Run("steps:\n  - type: \"log x\\r\"\n  - screenshot: s.png\n"), "");
  EXPECT_TRUE(std::filesystem::is_empty(settings_.scratch_parent));
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The user's folder wins.
  settings_.disk = Path("mine");
  std::filesystem::create_directory(*settings_.disk);
  EXPECT_EQ(Run("steps:\n  - type: \"log x\\r\"\n"), "");
  // disk_in_memory is still on, so the log file in the folder shows that a given folder takes
  // precedence.
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("mine/logfil.txt")));
}

// Covers what host timing could disturb: the stamp of a log record, keys typed while a count is
// under way, and the pixels of the screen.
TEST_F(ScenarioTest, RunsRepeatByteForByte) {
  const char* yaml = R"(steps:
  - type: "log a\r"
  - press-button: 3
  - wait: 1.5s
  - type: "count\rled 2\r"
  - wait: 1s
  - screenshot: shot.png
)";
  std::string log[2], png[2];
  for (int i = 0; i < 2; ++i) {
    // A folder for each run keeps the second log apart from the first.
    settings_.disk = Path("disk" + std::to_string(i));
    std::filesystem::create_directory(*settings_.disk);
    ASSERT_EQ(Run(yaml), "");
    std::ifstream l(Path("disk" + std::to_string(i) + "/logfil.txt"), std::ios::binary);
    // Both runs write the same shot.png, so it has to be read before the next turn of the loop
    // overwrites it.
    std::ifstream p(Path("shot.png"), std::ios::binary);
    std::stringstream lb, pb;
    lb << l.rdbuf();
    pb << p.rdbuf();
    log[i] = lb.str();
    png[i] = pb.str();
  }
  // Files that could not be read would give two empty strings, which are equal; this and the check
  // on the image rule that out.
  EXPECT_FALSE(log[0].empty());
  EXPECT_EQ(log[0], log[1]);
  EXPECT_FALSE(png[0].empty());
  EXPECT_EQ(png[0], png[1]);
}

TEST_F(ScenarioTest, RealTimeAtARatioRunsTheSameSteps) {
  // Paces the run against the host's clock. The count still has to be exactly 10000, because it is
  // taken in virtual time however unevenly the host runs.
  settings_.speed = host::Speed{false, 1000.0};
  EXPECT_EQ(Run(R"(steps:
  - wait: 100ms
  - type: "count\r"
  - wait-window: {title: " Echo: ", text: "counts: 10000"}
)"),
            "");
}

TEST_F(ScenarioTest, ScreenshotComparesPixelByPixel) {
  // The later comparisons need this image, so the test stops if it is not made. It shows the board
  // right after start-up.
  ASSERT_EQ(Run("steps:\n  - screenshot: ref.png\n"), "");
  EXPECT_EQ(Run("steps:\n  - screenshot: {file: again.png, compare-with: ref.png}\n"), "");

  scenario::Image image;
  std::string error;
  ASSERT_TRUE(scenario::ReadPng(Path("ref.png"), &image, &error)) << error;
  // The 80 by 25 character screen in cells 8 pixels wide and 16 high: 80 * 8 = 640 and 25 * 16 =
  // 400.
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 400);
  // The frame's corner at row 2, col 2 is drawn in light magenta on black.
  bool magenta = false;
  // The cell at row 2, col 2 covers y from 2 * 16 = 32 to 47 and x from 2 * 8 = 16 to 23. One
  // pixel in the frame's colour is enough, so the test does not depend on the shape of the glyph.
  for (int y = 32; y < 48; ++y) {
    for (int x = 16; x < 24; ++x) magenta |= image.Pixel(x, y) == 0xFF55FF;
  }
  EXPECT_TRUE(magenta);
  EXPECT_EQ(image.Pixel(0, 0), 0x000000u);

  // The typed line is echoed under "ready", from row 4, col 4. Pixel (33, 67) belongs to that
  // cell, as 33 / 8 and 67 / 16 both give 4, and it is black in the reference.
  EXPECT_THAT(Run("steps:\n  - type: \"x\\r\"\n  - screenshot: {file: other.png, compare-with: ref.png}\n"),
              HasSubstr("differs at pixel (33, 67) in the cell at row 4, col 4: #FF55FF, not #000000"));
  EXPECT_THAT(Run("steps:\n  - screenshot: {file: o.png, compare-with: missing.png}\n"),
              HasSubstr(Path("missing.png") + ": cannot be read: No such file or directory"));
}

TEST_F(ScenarioTest, AScreenshotThatCannotBeWrittenFails) {
  // The output folder is not created on demand: the step fails with the full path and the system's
  // reason.
  settings_.output_dir = Path("no/such/folder");
  EXPECT_THAT(Run("steps:\n  - screenshot: x.png\n"),
              HasSubstr(Path("no/such/folder/x.png") + ": cannot be written: No such file or directory"));
}

// A FIFO would block the run for ever, a folder or device read as nothing.
TEST_F(ScenarioTest, FilesTheScenarioNamesMustBeRegular) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  // Makes the test's folder the disk as well, so the same FIFO and folder serve as reference
  // image, as screenshot target, as file to examine and as file to seed.
  settings_.disk = dir_.string();
  const struct {
    const char* yaml;
    // A std::string, unlike in the tables above, because these texts contain paths known only at
    // run time.
    std::string report;
  } cases[] = {
      {"steps:\n  - screenshot: {file: s.png, compare-with: fifo}\n",
       Path("fifo") + ": is not a regular file (a device, FIFO or socket)"},
      {"steps:\n  - screenshot: {file: s.png, compare-with: folder}\n", Path("folder") + ": is a folder, not a file"},
      {"steps:\n  - screenshot: {file: s.png, compare-with: /dev/zero}\n",
       "/dev/zero: is not a regular file (a device, FIFO or socket)"},
      {"steps:\n  - screenshot: fifo\n", Path("fifo") + ": is not a regular file (a device, FIFO or socket)"},
      {"steps:\n  - expect-file: {name: fifo, size: 0}\n",
       "found:    file \"fifo\" is not a regular file (a device, FIFO or socket)"},
      {"steps:\n  - expect-file: {name: folder, size: 0}\n", "found:    file \"folder\" is a folder, not a file"},
      {"disk: {fifo: {text: x}}\nsteps: []\n",
       "error: " + Path("t.yaml") + ":1: \"fifo\" in the disk folder is not a regular file (a device, FIFO or socket)"},
  };
  // In the last case the disk cannot be prepared, so the text begins with "error:" and names the
  // scenario's line, not a step. The YAML is streamed to tell the cases apart.
  for (const auto& c : cases) EXPECT_THAT(Run(c.yaml), HasSubstr(c.report)) << c.yaml;
}

TEST_F(ScenarioTest, TheUsersDiskFolderMustExist) {
  // The folder is not made for the user. With no steps to fail, the report can come from nothing
  // but the missing folder.
  settings_.disk = Path("absent");
  EXPECT_THAT(Run("steps: []\n"), HasSubstr("error: cannot enter the disk folder"));
}

}  // namespace
