/*
 * Feeds timed inputs to a recorder, by direct calls or through a journal that a machine's capture
 * fills, and checks the scenario text that comes out. Most tests then parse that text or replay
 * it, because a recording has to read back and end as the session did. Times are nanoseconds from
 * the start of the run. Two tests make their own folder the working folder while the recorder is
 * built, so that it finds the logfil.txt there, and then switch back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "scenario/board_files.h"
#include "scenario/session_recorder.h"
#include "scenario/screenshot.h"
#include "scenario_fixture.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/screen.h"

namespace {

TEST(Recorder, WritesTheSessionAsSteps) {
  sim::MachineConfig board;
  // Bit 0 is the leftmost character of a switch string, so 0x01 is written as "10000000".
  board.switches_on = 0x01;
  board.signal_hz = 2500;
  scenario::SessionRecorder recorder(board);
  recorder.Char('l', 2 * sim::kSecond);
  recorder.Char('\r', 2 * sim::kSecond + 150 * sim::kMillisecond);
  recorder.Char('a', 3 * sim::kSecond);
  recorder.Char(0x91, 3 * sim::kSecond);  // æ, in the same batch
  recorder.Scan(0x48, 3 * sim::kSecond);
  recorder.Scan(0x01, 3 * sim::kSecond);  // no name for it
  // One nanosecond past 4 s has to come out as 4.000000001s; a rounded time would move the input
  // in the replay.
  recorder.Button(4 * sim::kSecond + 1);
  recorder.Switches(0x81, 4 * sim::kSecond + 1);
  recorder.Signal(100000, 5 * sim::kSecond);
  recorder.Signal(0, 5 * sim::kSecond);
  // Characters that share a time become one type-burst, as "aæ" does. The line feed must be a key
  // step instead, so this batch falls apart into type, key, type.
  recorder.Char('x', 5 * sim::kSecond);
  recorder.Char('\n', 5 * sim::kSecond);  // typed text would make it Enter
  recorder.Char('y', 5 * sim::kSecond);
  // Waits name absolute times, and inputs with the same time follow each other without a wait
  // between them. The end at 7 s, two seconds after the last input, gives the closing wait. With
  // nullopt for the exit code, no expect-exit is written.
  EXPECT_EQ(recorder.Yaml(7 * sim::kSecond, std::nullopt),
            R"(# A session at the board, recorded with --record; replay it with --scenario.
name: recorded session
board: {switches: "10000000", signal: 2500Hz, clock: "2003-10-27 14:05:09"}
steps:
  - wait: {until: 2s}
  - type: "l"
  - wait: {until: 2.15s}
  - type: "\r"
  - wait: {until: 3s}
  - type-burst: "aæ"
  - key: Up
  # a key with scan code 0x01 and no name, left out
  - wait: {until: 4.000000001s}
  - press-button: 1
  - set-switches: "10000001"
  - wait: {until: 5s}
  - set-signal: 100kHz
  - set-signal: 0
  - type: "x"
  - key: Ctrl-J
  - type: "y"
  - wait: {until: 7s}
)");
  EXPECT_NE(recorder.Yaml(7 * sim::kSecond, 3).find("  - expect-exit: {code: 3, timeout: 3s}\n"),
            std::string::npos);
}

// Bounce and jitter come back as they were when the recording is read.
TEST(Recorder, WritesBounceAndJitterToReadBack) {
  scenario::SessionRecorder recorder{sim::MachineConfig{}};
  const sim::Jitter jitter{150, 2 * sim::kMillisecond, 11};
  recorder.Button(sim::kSecond, sim::Bounce{sim::Bounce::kPattern});
  recorder.Button(sim::kSecond, sim::Bounce{sim::Bounce::kSeeded, 9});
  recorder.Signal(1000, sim::kSecond, jitter);
  // The same jitter a second time: the step for 2000 Hz has to leave it out, which the line break
  // right after "2kHz" in the search below pins down.
  recorder.Signal(2000, sim::kSecond, jitter);
  recorder.Signal(3000, sim::kSecond);
  const std::string yaml = recorder.Yaml(sim::kSecond, std::nullopt);
  EXPECT_NE(yaml.find("  - set-signal: 2kHz\n"), std::string::npos) << yaml;
  scenario::ParseResult parsed = scenario::ParseText(yaml, "r.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error << "\n" << yaml;
  const std::vector<scenario::Step>& steps = parsed.scenario->steps;
  // One wait until 1 s, two presses and three signals. The session ends at that same second, so no
  // closing wait is added. The count is asserted because the lines below index into the steps.
  ASSERT_EQ(steps.size(), 6u);
  using scenario::step::PressButton;
  using scenario::step::SetSignal;
  EXPECT_EQ(std::get<PressButton>(steps[1].action).bounce, sim::Bounce{sim::Bounce::kPattern});
  EXPECT_EQ(std::get<PressButton>(steps[2].action).bounce, (sim::Bounce{sim::Bounce::kSeeded, 9}));
  EXPECT_EQ(std::get<SetSignal>(steps[3].action).jitter, jitter);
  // No jitter in the step means that the earlier one goes on.
  EXPECT_EQ(std::get<SetSignal>(steps[4].action).jitter, std::nullopt);
  // The third signal came without jitter. That has to be written out as an explicit empty Jitter,
  // since leaving it out would read as "unchanged".
  EXPECT_EQ(std::get<SetSignal>(steps[5].action).jitter, sim::Jitter{});
}

TEST(Recorder, AnEmptySessionIsStillAScenario) {
  scenario::SessionRecorder recorder{sim::MachineConfig{}};
  // No input and an end at 0 leave nothing to wait for, so the step list is empty and must still
  // parse.
  scenario::ParseResult parsed = scenario::ParseText(recorder.Yaml(0, std::nullopt), "r.yaml");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  EXPECT_TRUE(parsed.scenario->steps.empty());
}

TEST_F(ScenarioTest, ARecordingReplacesAFileOnlyWhenAskedTo) {
  WriteFile("session.yaml", "mine");
  scenario::SessionRecorder recorder{sim::MachineConfig{}};
  std::string error;
  // The argument before the error is the leave to replace an existing file.
  EXPECT_FALSE(recorder.Save(Path("session.yaml"), 0, std::nullopt, {}, false, &error));
  EXPECT_EQ(error, "the recording \"" + Path("session.yaml") + "\" exists; it is not replaced");
  std::ifstream mine(Path("session.yaml"));
  // The old text shows that the refusal comes before the file is opened for writing, which would
  // have emptied it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  EXPECT_TRUE(recorder.Save(Path("session.yaml"), 0, std::nullopt, {}, true, &error)) << error;
}

// The log on the disk goes into the recording as records where they give
// the same bytes back, and byte by byte where they would not.
TEST_F(ScenarioTest, AnExistingLogIsRecordedAsRecordsWhereItReadsBack) {
  // A record is nine lines, each ended by CR LF: text, year, month, weekday with Sunday as 0, day,
  // hour, minute, second, milliseconds. 27 October 2003 was a Monday, hence the 1; 29 February
  // 2004 was a Sunday, hence the 0.
  const std::string two = "Process LED startet\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n5\r\n9\r\n0\r\n"
                          "Systemet lukkes\r\n2004\r\n2\r\n0\r\n29\r\n23\r\n59\r\n59\r\n0\r\n";
  // A record in the recording has just a text and a stamp to the second, so the weekday is derived
  // and the milliseconds are 0. Each case written as bytes-hex breaks one thing that this form
  // cannot give back. "cut short" drops the last "0" with its CR LF, which leaves the second
  // record with eight lines.
  struct Case {
    const char* name;
    std::string log;
    // Compared right after "logfil.txt:", so the leading space or line break counts.
    const char* disk;  // in the recording
  } cases[] = {
      {"records", two,
       "\n    records:\n      - {text: \"Process LED startet\", stamp: \"2003-10-27 14:05:09\"}\n"
       "      - {text: \"Systemet lukkes\", stamp: \"2004-02-29 23:59:59\"}\n"},
      {"empty", "", " {records: []}\n"},
      {"cut short", two.substr(0, two.size() - 3), " {bytes-hex: \""},
      {"lone LF", "a\n2003\n10\n1\n27\n14\n5\n9\n0\n", " {bytes-hex: \""},
      {"wrong weekday", "a\r\n2003\r\n10\r\n2\r\n27\r\n14\r\n5\r\n9\r\n0\r\n", " {bytes-hex: \""},
      {"milliseconds", "a\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n5\r\n9\r\n7\r\n", " {bytes-hex: \""},
      {"leading zero", "a\r\n2003\r\n010\r\n1\r\n27\r\n14\r\n5\r\n9\r\n0\r\n", " {bytes-hex: \""},
      {"not ASCII", "\x91\r\n2003\r\n10\r\n1\r\n27\r\n14\r\n5\r\n9\r\n0\r\n", " {bytes-hex: \""},
  };
  const auto before = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("logfil.txt", c.log);
    std::filesystem::current_path(dir_);
    scenario::SessionRecorder recorder{sim::MachineConfig{}};
    std::filesystem::current_path(before);
    const std::string yaml = recorder.Yaml(sim::kSecond, std::nullopt);
    EXPECT_NE(yaml.find(std::string("disk:\n  logfil.txt:") + c.disk), std::string::npos) << yaml;
    // The replay's disk holds the same bytes.
    std::string hex;
    // Unsigned, because a negative char such as 0x91 would be widened and print as FFFFFF91.
    for (unsigned char b : c.log) {
      // Room for a space, two digits and the closing zero; the first byte goes without the space.
      char two_digits[4];
      std::snprintf(two_digits, sizeof two_digits, "%s%02X", hex.empty() ? "" : " ", b);
      hex += two_digits;
    }
    // A program that leaves the log as it is.
    const scenario::Scenario replay =
        Parse(yaml + "  - expect-file: {name: logfil.txt, bytes-hex: \"" + hex + "\"}\n");
    const scenario::Outcome outcome = scenario::Run(replay, settings_, [] { return 0; });
    EXPECT_TRUE(outcome.Passed()) << (outcome.failure ? scenario::Report(replay, *outcome.failure)
                                                      : outcome.error);
  }
}

// A session as the terminal front end has it: the board advanced to each
// input's arrival, the input delivered, the recorder told. Its replay must
// end on the same screen.
TEST_F(ScenarioTest, ReplayEndsOnTheScreenOfTheSession) {
  WriteFile("logfil.txt", "");  // the recorder takes the log as it finds it
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  sim::MachineConfig board;
  board.switches_on = 0x04;
  // As a live run takes its inputs: through the journal's capture.
  journal::Journal run_journal;
  // The recorder and the capture share this journal. The inputs below go to the machine alone and
  // reach the recording through it, so it has to outlive both.
  run_journal.board = board;
  scenario::SessionRecorder recorder(run_journal);
  std::filesystem::current_path(before);
  scenario::Image session;
  {
    std::filesystem::current_path(dir_);
    sim::Machine machine(board);
    journal::Capture capture(machine, run_journal);
    machine.Start(StandinProgramMain);
    auto at = [&](sim::Nanos t) { machine.RunUntil(t); };
    auto key = [&](std::uint8_t byte) { machine.Keyboard().TypeChar(byte); };
    at(5 * sim::kMillisecond);  // before start-up is over
    key('a');
    // The odd 7 ns and the six keys at one instant check that neither exact times nor batches are
    // lost.
    at(300 * sim::kMillisecond + 7);
    for (char c : std::string("count\r")) key(static_cast<std::uint8_t>(c));
    at(sim::kSecond + 33 * sim::kMicrosecond);
    machine.Card().PressButton();
    machine.Card().SetSignalHz(30000);
    at(2 * sim::kSecond);
    machine.Keyboard().TypeScan(0x50);
    machine.Card().SetSwitch(7, true);
    // The command is split, with its rest 100 ms later, so the replay has to keep the gap inside a
    // line.
    key('c');
    at(2 * sim::kSecond + 100 * sim::kMillisecond);
    for (char c : std::string("ount\r")) key(static_cast<std::uint8_t>(c));
    machine.Card().PressButton();
    at(3 * sim::kSecond);
    // Taken at 3 s, before the power goes off, which is also the time the recording ends.
    session = scenario::Render(machine.Screen());
    machine.PowerOff();
    // The program was switched off and did not end by itself, so the recording must not expect an
    // exit. The search covers the whole text, so the typed commands must not contain the word
    // either.
    ASSERT_EQ(recorder.Yaml(machine.Now(), std::nullopt).find("exit"), std::string::npos);
    std::string error;
    ASSERT_TRUE(recorder.Save(Path("session.yaml"), machine.Now(), std::nullopt, scenario::EndOf(machine), false,
                              &error))
        << error;
  }
  std::filesystem::current_path(before);

  std::ifstream in(Path("session.yaml"));
  std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(yaml.find("  - expect-leds: \"00000000\"\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("  - expect-screen: {row: 24, col: 0, text: \""), std::string::npos) << yaml;
  // The steps come last in the text, so a line added at the end is one more step, taken after the
  // recorded checks. The picture lands in output_dir, which is the test's folder.
  yaml += "  - screenshot: replay.png\n";
  ASSERT_EQ(Run(yaml), "");
  scenario::Image replay;
  std::string error;
  ASSERT_TRUE(scenario::ReadPng(Path("replay.png"), &replay, &error)) << error;
  EXPECT_EQ(scenario::FirstDifference(session, replay), "");
}

// A recording checks what the session showed at its end: the LEDs, the
// screen and the log. Its replay passes, and fails when the board showed
// something the inputs did not make.
TEST_F(ScenarioTest, ARecordingChecksTheEndOfTheSession) {
  struct Case {
    const char* name;
    std::string typed;  // each line with its Enter
    // Changes the board behind the capture's back, so the recording expects a state that its
    // inputs do not produce. Writing 0xF6 clears bits 0 and 3, and a cleared bit is a lit LED: the
    // recording says "10010000", while the replay lights LED 3 alone.
    std::function<void(sim::Machine&)> after;  // at the end, by the host
    const char* written;  // in the recording
    const char* report;   // of the replay; empty: it passes
  } cases[] = {
      {"as it was", "led 3\rlog hello\rhi\r", nullptr, "  - expect-log: [\"hello\"]\n", ""},
      {"a LED changed", "led 3\r", [](sim::Machine& m) { m.Ports().Out(0x300, 0xF6); },
       "  - expect-leds: \"10010000\"\n", "LEDs 10010000"},
      {"the screen changed", "hi\r", [](sim::Machine& m) { m.Screen().Set(0, 0, sim::Cell{'Z', 7}); },
       "  - expect-screen: {row: 0, col: 0, text: \"Z", "row 0, col 0"},
      {"the log changed", "log one\r", [](sim::Machine& m) {
         // The host empties the log after the program wrote "one". The recording then expects no
         // records, and the replay writes "one" again and fails.
         std::string error;
         ASSERT_TRUE(scenario::WriteBoardFile(m.Disk(), "logfil.txt", "", &error)) << error;
       },
       "  - expect-log: []\n", "expect-log"},
      // The program's text is not UTF-8: the log is checked byte by byte.
      {"a record not in UTF-8", "log \x91\r", nullptr, "  - expect-file: {name: logfil.txt, bytes-hex: \"", ""},
      {"ended by itself", "led 1\rexit 3\r", nullptr, "  - expect-leds: \"01000000\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineConfig board;
    journal::Journal run_journal;
    run_journal.board = board;
    scenario::SessionRecorder recorder(run_journal, dir_.string());
    std::string yaml;
    {
      // A new memory disk for each case, so no log carries over from the case before. It is
      // declared ahead of the machine that uses it and so outlives it.
      sim::Disk disk(sim::Disk::Kind::kMemory);
      sim::Machine machine(board, &disk);
      journal::Capture capture(machine, run_journal);
      machine.Start(StandinProgramMain);
      machine.RunUntil(100 * sim::kMillisecond);
      for (char ch : c.typed) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(ch));
      machine.RunUntil(sim::kSecond);
      // Has to come before EndOf, or the change would be missing from the recorded end.
      if (c.after) c.after(machine);
      // True for the case that types "exit 3": its exit code goes into the recording, and there is
      // nothing left to power off.
      const bool ended = machine.Ended();
      yaml = recorder.Yaml(machine.Now(), ended ? std::optional<int>(machine.ExitCode()) : std::nullopt,
                           scenario::EndOf(machine));
      if (!ended) machine.PowerOff();
    }
    EXPECT_NE(yaml.find(c.written), std::string::npos) << yaml;
    const std::string report = Run(yaml);
    // An empty report means that the replay has to pass; otherwise it has to fail for the reason
    // named.
    if (*c.report) {
      EXPECT_NE(report.find(c.report), std::string::npos) << report;
    } else {
      EXPECT_EQ(report, "") << yaml;
    }
  }
}

}  // namespace
