/*
 * Checks how a command line becomes Options, and which command lines are refused, with what
 * message and exit code. Most tests hand ParseOptions a list of arguments and a fresh Options,
 * then compare the returned ParseOutcome and the fields filled in; refusals sit in tables of
 * arguments and expected text. The last tests leave parsing out: they set fields by hand and call
 * EnterDisk or ResolvePaths in a scratch folder. The shard tests change environment variables and
 * the folder tests change the current folder, which the whole process shares, so tests in one
 * process must run one after another.
 */
#include "launcher/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "read_only_folder.h"
#include "scratch_folder.h"

namespace launcher {

using host::ClockTime;
using host::Speed;
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The name is what every expected "boardctl: " prefix and help hint below rests on. The commit is
// left out here, so --version prints the name and number alone.
const ProgramInfo kInfo = {"boardctl", "9.8.7"};

// The arguments start after the program's name: an empty list is a run with nothing given. Fields
// are written into the caller's Options, so a test that wants the defaults passes a new one.
ParseOutcome Parse(std::vector<std::string> args, Options* options) {
  return ParseOptions(kInfo, args, options);
}

TEST(Options, DefaultsRunInRealTimeInTheCurrentFolder) {
  Options o;
  ParseOutcome r = Parse({}, &o);
  EXPECT_TRUE(r.run);
  // EffectiveSpeed() is asked, not the speed field, because the speed in force also depends on
  // other options when --speed is not given. In Speed the first value is true for fast, the second
  // is the ratio to real time.
  EXPECT_EQ(o.EffectiveSpeed(), (Speed{false, 1.0}));
  EXPECT_EQ(o.disk, ".");
  EXPECT_FALSE(o.stop_at);
  EXPECT_FALSE(o.clock);
  EXPECT_FALSE(o.headless);
}

// Without --speed, a run is fast only when --headless and --stop-at come together: --headless
// alone or --stop-at alone stays at {false, 1.0}. A given --speed overrides that rule both ways,
// so the bounded headless run with 0.5 is {false, 0.5}, and the unbounded one with "fast" is
// {true, 1.0}.
TEST(Options, OnlyABoundedHeadlessRunIsFastUnlessSpeedIsGiven) {
  const struct {
    std::vector<std::string> args;
    Speed speed;
  } cases[] = {
      {{"--headless"}, Speed{false, 1.0}},
      {{"--headless", "--stop-at", "10s"}, Speed{true, 1.0}},
      {{"--headless", "--speed", "fast"}, Speed{true, 1.0}},
      {{"--headless", "--stop-at", "10s", "--speed", "0.5"}, Speed{false, 0.5}},
      {{"--stop-at", "10s"}, Speed{false, 1.0}},
  };
  for (const auto& c : cases) {
    Options o;
    // A refused case ends the test here, since the speed of options that were not accepted would
    // mean nothing.
    ASSERT_TRUE(Parse(c.args, &o).run);
    EXPECT_EQ(o.EffectiveSpeed(), c.speed) << ::testing::PrintToString(c.args);
  }
}

TEST(Options, GoodValuesAreTakenBothSpellings) {
  Options o;
  // Mixes "--name=value" with "--name value" on one command line, so neither spelling may swallow
  // the argument after it: "--speed=fast" must leave "--stop-at" to be read as an option.
  ParseOutcome r = Parse({"--speed=fast", "--stop-at", "1.5min", "--disk", "/tmp",
                          "--clock", "2024-02-29 23:59:59", "--screen-dump=out.txt",
                          "--switches", "10000001", "--signal=250kHz"},
                         &o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_EQ(o.EffectiveSpeed(), (Speed{true, 1.0}));
  // A fraction is allowed before the unit: 1.5 min is 1.5 * 60 = 90 s.
  EXPECT_EQ(o.stop_at, 90 * sim::kSecond);
  EXPECT_EQ(o.disk, "/tmp");
  // 29 February is taken because 2024 is a leap year; the table of bad values has the same day in
  // 2003 refused.
  EXPECT_EQ(o.clock, (ClockTime{2024, 2, 29, 23, 59, 59}));
  EXPECT_EQ(o.screen_dump, "out.txt");
  // The first and last of the eight characters are on, which gives 0x80 + 0x01 = 0x81. The pattern
  // reads the same from both ends, so it does not show which end is bit 0.
  EXPECT_EQ(o.switches_on, 0x81);
  EXPECT_EQ(o.signal_hz, 250000u);
}

TEST(Options, TheFormsPeopleWriteAreTaken) {
  // Each row gives one more way to write the same three values. Durations may be H:MM:SS, so
  // "1:30:00" is 3600 + 1800 = 5400 s; the date and time may be parted by a space or a capital T;
  // the k of kHz may be a capital. A bare --signal number is in Hz, whereas a bare --stop-at
  // number is refused for want of a unit.
  struct Case {
    std::vector<std::string> args;
    sim::Nanos stop_at;
    std::uint32_t hz;
    ClockTime clock;
  } cases[] = {
      {{"--stop-at", "1:30:00", "--signal", "1MHz", "--clock", "2003-10-27T14:05:09"},
       5400 * sim::kSecond, 1000000, {2003, 10, 27, 14, 5, 9}},
      {{"--stop-at", "00:00:10", "--signal", "100KHz", "--clock", "2003-10-27 14:05:09"},
       10 * sim::kSecond, 100000, {2003, 10, 27, 14, 5, 9}},
      {{"--stop-at=10s", "--signal=2500", "--clock=2099-12-31T23:59:59"},
       10 * sim::kSecond, 2500, {2099, 12, 31, 23, 59, 59}},
  };
  // A new Options for each row, so that a value left by the row before cannot pass for one that
  // was parsed.
  for (const Case& c : cases) {
    Options o;
    ParseOutcome r = Parse(c.args, &o);
    ASSERT_TRUE(r.run) << r.err;
    EXPECT_EQ(o.stop_at, c.stop_at) << c.args[1];
    EXPECT_EQ(o.signal_hz, c.hz) << c.args[3];
    EXPECT_EQ(o.clock, c.clock) << c.args[5];
  }
}

TEST(Options, TheTraceWindowIsTwoVirtualTimes) {
  Options o;
  ASSERT_TRUE(Parse({"--trace", "t.json", "--trace-from", "1h", "--trace-until", "1:00:10"}, &o).run);
  // The window's ends take the same forms as --stop-at: "1h" is 3600 s and "1:00:10" is 3600 + 10
  // = 3610 s. The end must lie after the start, and the window needs a trace output to go with,
  // which --trace is here.
  EXPECT_EQ(o.trace_from, 3600 * sim::kSecond);
  EXPECT_EQ(o.trace_until, 3610 * sim::kSecond);
}

TEST(Options, ARepeatedOptionTakesTheLastValue) {
  Options o;
  ASSERT_TRUE(Parse({"--speed", "fast", "--speed", "2"}, &o).run);
  // The later value replaces the whole speed, not just its ratio: "fast" then "2" must give
  // {false, 2.0}, with nothing of fast left over.
  EXPECT_EQ(o.EffectiveSpeed(), (Speed{false, 2.0}));
}

TEST(Options, HelpAndVersionExitZeroOnStdout) {
  Options o;
  ParseOutcome help = Parse({"--help"}, &o);
  // Help and version are not runs, yet not errors either: run is false as for a bad option, and
  // only exit code 0 and the text being in out rather than err tell them apart.
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exit_code, 0);
  // A sample of what the help must mention, not its whole text, so the wording around these can
  // change freely. An option that is renamed has to be renamed here too.
  for (const char* text : {"--speed", "--stop-at", "--disk", "--clock", "--headless",
                           "--screen-dump", "--version", "--trace-from", "--trace-until", "Ctrl-]",
                           "F9", "Exit codes:", "130"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  std::istringstream lines(help.out);
  // Keeps the help within an 80-column terminal. The length is counted in bytes, so a character
  // outside ASCII counts more than once.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_THAT(help.out, HasSubstr("boardctl"));
  ParseOutcome version = Parse({"--version"}, &o);
  EXPECT_FALSE(version.run);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "boardctl 9.8.7\n");
  EXPECT_EQ(version.err, "");
  // With a commit in the ProgramInfo, --version adds it in brackets after the number; kInfo above
  // has none, and its line must then show no empty brackets.
  const ProgramInfo built = {"boardctl", "9.8.7", "v9.8.7-3-g0d08fda-dirty"};
  EXPECT_EQ(ParseOptions(built, {"--version"}, &o).out, "boardctl 9.8.7 (commit v9.8.7-3-g0d08fda-dirty)\n");
}

// The message is a part of the error line that must be found in it, not the whole line. Short ones
// such as "a unit" leave the rest of the wording free.
struct BadCase {
  std::vector<std::string> args;
  std::string message;
};

// Holds no state; it only carries one BadCase to each run of the test below.
class BadOptions : public ::testing::TestWithParam<BadCase> {};

// Holds for every refusal in the table, whatever its cause: nothing on out, exit code 2, and err
// made of exactly one error line followed by the pointer to --help.
TEST_P(BadOptions, OneLineAndThePointerToHelpOnStderrAndExitCodeTwo) {
  Options o;
  ParseOutcome r = Parse(GetParam().args, &o);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  const std::string hint = "Try 'boardctl --help' for more information.\n";
  // The newline before the hint makes sure the hint starts a line of its own. It has to be an
  // ASSERT, because the next step cuts the hint's length off the end and relies on it being there.
  ASSERT_THAT(r.err, ::testing::EndsWith("\n" + hint));
  const std::string line = r.err.substr(0, r.err.size() - hint.size());
  EXPECT_THAT(line, StartsWith("boardctl: "));
  EXPECT_THAT(line, HasSubstr(GetParam().message));
  // The first newline must also be the last character, so the error is one line. This is what
  // catches a newline from the user's own text being printed as it came: the value ending in "\n"
  // has to show a backslash and an n instead.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// Each row runs as a test of its own. Several sit just past a limit or beside a good form:
// "1000.5" is over the ratio's 1000, "1000000" is one switch short, and 1900-02-28 is a real date
// outside 1980 to 2099. "2562047h" is about 9.22e18 ns, which still fits a signed 64-bit integer,
// so the 1000h limit and not an overflow must refuse it. Where two options are unknown, as with
// --senario and --sped, the first is the one named.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadCase{{"--frobnicate"}, "unknown argument: --frobnicate"},
        BadCase{{"--sped", "2"}, "unknown option --sped; did you mean --speed?"},
        BadCase{{"--headless", "--stopat=1s"}, "unknown option --stopat; did you mean --stop-at?"},
        BadCase{{"--senario", "a.yaml", "--sped", "2"}, "unknown option --senario; did you mean --scenario?"},
        BadCase{{"speed"}, "unknown argument: speed"},
        BadCase{{"stray", "words"}, "unknown argument: stray words"},
        BadCase{{"--speed"}, "--speed needs a value"},
        BadCase{{"--speed", "fast", "--clock"}, "--clock needs a value"},
        BadCase{{"--speed", "slow"}, "--speed \"slow\""},
        // Outside text reaches the terminal escaped, on one line.
        BadCase{{"--speed", "\x1B]0;owned\a\n"}, "\"\\e]0;owned\\x07\\n\": expected"},
        BadCase{{"--\x1B[2J"}, "unknown argument: --\\e[2J"},
        BadCase{{"--speed", "0"}, "--speed \"0\""},
        BadCase{{"--speed", "-2"}, "--speed \"-2\""},
        BadCase{{"--speed", "2x"}, "--speed \"2x\""},
        BadCase{{"--speed", "0.0000000000000000000001"}, "--speed \"0.0000000000000000000001\": expected realtime, fast, or a ratio from 0.001 to 1000"},
        BadCase{{"--speed", "1000.5"}, "--speed \"1000.5\""},
        BadCase{{"--stop-at", "2562047h"}, "--stop-at \"2562047h\": expected a duration up to 1000h: a number with a unit (us, ms, s, min, h)"},
        BadCase{{"--speed", "inf"}, "--speed \"inf\""},
        BadCase{{"--stop-at", "10"}, "a unit"},
        BadCase{{"--stop-at", "10sec"}, "--stop-at \"10sec\""},
        BadCase{{"--stop-at", "-1s"}, "--stop-at \"-1s\""},
        BadCase{{"--stop-at", "1.s"}, "--stop-at \"1.s\""},
        BadCase{{"--stop-at", "99999999999h"}, "--stop-at"},
        BadCase{{"--clock", "2003-10-27"}, "YYYY-MM-DD HH:MM:SS"},
        BadCase{{"--switches", "1000000"}, "--switches \"1000000\""},
        BadCase{{"--switches", "1000000x"}, "eight of 0 and 1"},
        BadCase{{"--signal", "100 Hertz"}, "--signal \"100 Hertz\""},
        BadCase{{"--signal", "20MHz"}, "up to 10 MHz in Hz, kHz or MHz"},
        BadCase{{"--signal", "1.5Hz"}, "--signal \"1.5Hz\""},
        BadCase{{"--clock", "2003-02-29 12:00:00"}, "--clock \"2003-02-29 12:00:00\""},
        BadCase{{"--clock", "1900-02-28 12:00:00"}, "1980 to 2099"},
        BadCase{{"--clock", "2003-13-01 12:00:00"}, "--clock"},
        BadCase{{"--clock", "2003-10-27 24:00:00"}, "--clock"},
        BadCase{{"--clock", "2003-10-27 12:60:00"}, "--clock"},
        BadCase{{"--clock", "2003-10-27t12:00:00"}, "--clock"},
        BadCase{{"--stop-at", "1:60:00"}, "--stop-at \"1:60:00\""},
        BadCase{{"--trace-from", "1s"}, "--trace-from goes with --trace, --vcd or --stats"},
        BadCase{{"--vcd", "c.vcd", "--trace-until", "1"}, "--trace-until \"1\""},
        BadCase{{"--stats", "--trace-from", "2s", "--trace-until", "0:00:01"},
                "--trace-until must come after --trace-from"},
        BadCase{{"--headless=maybe"}, "--headless takes no value"},
        BadCase{{"--disk="}, "--disk"},
        BadCase{{"--screen-dump="}, "--screen-dump"}));

// Here the error is the whole first line, with the program's name and the newline, unlike the
// fragment in BadCase. The help hint is left out, as the loops add it.
struct OptionCase {
  std::vector<std::string> args;
  const char* error;  // empty: accepted
};

// Pairs that are accepted stand among those that are refused, so a rule made too strict fails here
// as well as one that is dropped. Options that need a companion, such as --jobs, appear both with
// it and without it.
TEST(ScenarioOptions, GoTogetherOrSaySo) {
  const ProgramInfo program{"boardctl", "1"};
  const OptionCase cases[] = {
      {{"--scenario", "a.yaml", "b.yaml", "--junit", "r.xml", "--speed", "realtime"}, ""},
      {{"--scenario", "a.yaml", "--scenario", "b.yaml", "--disk", "."}, ""},
      {{"--record", "s.yaml"}, ""},
      {{"--junit", "r.xml"}, "boardctl: --junit goes with --scenario or --explore\n"},
      {{"--scenario", "a.yaml", "--clock", "2003-10-27 14:05:09"}, "boardctl: --scenario does not go with --clock\n"},
      {{"--scenario", "a.yaml", "--stop-at", "1s"}, "boardctl: --scenario does not go with --stop-at\n"},
      {{"--scenario", "a.yaml", "--record", "s.yaml"}, "boardctl: --scenario does not go with --record\n"},
      {{"--scenario", "a.yaml", "--trace", "t.json", "--trace-from", "1s"}, "boardctl: --scenario does not go with --trace-from\n"},
      {{"--record", "s.yaml", "--headless"}, "boardctl: --record needs the terminal, not --headless\n"},
      {{"--record", ""}, "boardctl: --record: the file name is empty\n"},
      {{"--scenario", "a.yaml", "--power-cut-sweep"}, ""},
      {{"--power-cut-sweep", "--headless"}, "boardctl: --power-cut-sweep goes with --scenario\n"},
      {{"--scenario", "a.yaml", "b.yaml", "--power-cut-sweep"},
       "boardctl: --power-cut-sweep: give one --scenario file\n"},
      {{"--scenario", "a.yaml", "--power-cut-sweep", "--disk", "."},
       "boardctl: --power-cut-sweep runs each cut on a fresh scratch disk and records nothing: "
       "no --disk, --trace, --vcd or --stats\n"},
      {{"--record", "s.yaml", "--force"}, ""},
      {{"--force"}, "boardctl: --force goes with --record\n"},
      {{"--scenario", "a.yaml", "b.yaml", "--jobs", "8", "--out", "."}, ""},
      {{"--jobs", "2"}, "boardctl: --jobs goes with --scenario\n"},
      {{"--scenario", "a.yaml", "--web", "0"}, ""},
      {{"--scenario", "a.yaml", "b.yaml", "--web", "0"},
       "boardctl: --web with --scenario looks at one scenario file's run: give one, without "
       "--power-cut-sweep\n"},
      {{"--scenario", "a.yaml", "--power-cut-sweep", "--web", "0"},
       "boardctl: --web with --scenario looks at one scenario file's run: give one, without "
       "--power-cut-sweep\n"},
      {{"--scenario", "a.yaml", "--jobs", "0"}, "boardctl: --jobs \"0\": expected a number from 1 to 256\n"},
      {{"--signal-file", "w.vcd"}, ""},
      {{"--signal-file", "w.vcd", "--signal", "1kHz"}, "boardctl: --signal-file does not go with --signal\n"},
      {{"--scenario", "a.yaml", "--signal-file", "w.vcd"}, "boardctl: --scenario does not go with --signal-file\n"},
  };
  for (const OptionCase& c : cases) {
    Options options;
    ParseOutcome outcome = ParseOptions(program, c.args, &options);
    // An accepted command line must leave err empty; a refused one must give its line and then the
    // hint, compared to the letter.
    const std::string expected = *c.error ? c.error + HelpHint("boardctl") : "";
    EXPECT_EQ(outcome.err, expected) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(outcome.run, std::string(c.error).empty());
  }
  // A folder that is not there, as for --disk: no pointer to --help.
  Options out;
  // Compares all of err, so a hint added after this message would fail the test. It relies on
  // there being no "nowhere" in the folder the tests run in.
  EXPECT_EQ(ParseOptions(program, {"--out", "nowhere"}, &out).err,
            "boardctl: --out \"nowhere\": No such file or directory\n");
  Options options;
  ParseOptions(program, {"--scenario", "a.yaml", "b.yaml", "--scenario", "c.yaml"}, &options);
  // --scenario takes several files at once and may be repeated, and the files add up in the order
  // given. This differs from --speed, where the last value replaces the one before.
  EXPECT_EQ(options.scenarios, (std::vector<std::string>{"a.yaml", "b.yaml", "c.yaml"}));
  // The disk field holds "." both by default and after "--disk .", so it cannot tell whether a
  // disk was asked for. RunScenarios sets its disk only when disk_given is true.
  EXPECT_FALSE(options.disk_given);
}

// Covers the limits from both sides: "1..100000000" is exactly the greatest number of runs and is
// accepted, while "1..1000000000000" is refused. For --max-failures 0 is a valid value, but for
// --explore it is not.
TEST(ExploreOptions, SeedsCountsAndWhatGoesWithThem) {
  const ProgramInfo program{"boardctl", "1"};
  const OptionCase cases[] = {
      {{"--explore", "100", "--seed", "7"}, ""},
      {{"--explore", "5", "--scenario", "a.yaml", "--junit", "r.xml", "--repro", "r.yaml"}, ""},
      {{"--seeds", "3..9", "--scenario", "a.yaml", "--replay"}, ""},
      {{"--explore", "0"}, "boardctl: --explore \"0\": expected a number of runs from 1 to 100000000\n"},
      {{"--explore", "ten"}, "boardctl: --explore \"ten\": expected a number of runs from 1 to 100000000\n"},
      {{"--seed", "3"}, "boardctl: --seed goes with --explore\n"},
      {{"--explore", "2", "--seed", "-1"}, "boardctl: --seed \"-1\": expected a whole number\n"},
      {{"--seeds", "9..3"}, "boardctl: --seeds \"9..3\": expected seeds A..B, A at most B, at most 100000000 runs, e.g. 1..1000\n"},
      {{"--seeds", "1-5"}, "boardctl: --seeds \"1-5\": expected seeds A..B, A at most B, at most 100000000 runs, e.g. 1..1000\n"},
      {{"--seeds", "1..1000000000000"},
       "boardctl: --seeds \"1..1000000000000\": expected seeds A..B, A at most B, at most 100000000 runs, e.g. 1..1000\n"},
      {{"--seeds", "1..100000000"}, ""},
      {{"--seeds", "1..5", "--explore", "3"}, "boardctl: --seeds does not go with --explore\n"},
      {{"--explore", "2", "--scenario", "a.yaml", "b.yaml"}, "boardctl: --explore: give at most one --scenario file\n"},
      {{"--explore", "2", "--disk", "."},
       "boardctl: --explore runs each seed on a fresh scratch disk and records nothing: no --disk, "
       "--trace, --vcd, --stats, --headless, --web, --record, --stop-at or --screen-dump\n"},
      {{"--explore", "2", "--scenario", "a.yaml", "--jobs", "2"},
       "boardctl: --explore runs one seed at a time: no --jobs (split with --shard)\n"},
      {{"--replay", "--headless"}, "boardctl: --replay goes with --explore\n"},
      {{"--explore", "1", "--replay"}, "boardctl: --replay goes with --scenario\n"},
      {{"--repro", "r.yaml"}, "boardctl: --repro goes with --explore\n"},
      {{"--explore", "5", "--max-failures", "0"}, ""},
      {{"--explore", "5", "--max-failures", "-1"},
       "boardctl: --max-failures \"-1\": expected a number from 0 to 100000000\n"},
      {{"--scenario", "a.yaml", "--max-failures", "3"}, "boardctl: --max-failures goes with --explore\n"},
  };
  for (const OptionCase& c : cases) {
    Options options;
    ParseOutcome outcome = ParseOptions(program, c.args, &options);
    const std::string expected = *c.error ? c.error + HelpHint("boardctl") : "";
    EXPECT_EQ(outcome.err, expected) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(outcome.run, std::string(c.error).empty());
  }
  Options seeds;
  ParseOptions(program, {"--seeds", "41..50"}, &seeds);
  EXPECT_EQ(seeds.first_seed, 41u);
  // Both ends of the range count: 41..50 is 50 - 41 + 1 = 10 runs, starting from seed 41. --seeds
  // fills the same count that --explore does, so the two cannot be given together.
  EXPECT_EQ(seeds.explore, 10u);
}

// A shard from --shard or, without it, from a test runner's environment;
// the one given wins, and a bad one is refused with what was wrong.
TEST(ShardOptions, FromTheCommandLineOrTheTestRunner) {
  const ProgramInfo program{"boardctl", "1"};
  constexpr const char* kForm = ": expected I/N, shard I of N from 0 to N-1, N at most 100000, e.g. 0/10\n";
  const struct {
    std::vector<std::string> args;
    const char* index;  // GTEST_SHARD_INDEX; null: unset
    const char* count;  // GTEST_TOTAL_SHARDS
    std::uint64_t want_index, want_count;
    std::string error;  // empty: runs
  } cases[] = {
      {{"--explore", "9", "--shard", "3/10"}, nullptr, nullptr, 3, 10, ""},
      {{"--scenario", "a.yaml", "b.yaml", "--shard", "0/1"}, nullptr, nullptr, 0, 1, ""},
      {{"--explore", "9"}, "2", "4", 2, 4, ""},
      {{"--explore", "9", "--shard", "1/2"}, "2", "4", 1, 2, ""},
      // Only the runs that share out work read the runner's shard.
      {{"--headless"}, "7", "2", 0, 1, ""},
      {{"--explore", "9", "--shard", "3/2"}, nullptr, nullptr, 0, 1, "boardctl: --shard \"3/2\"" + std::string(kForm)},
      {{"--explore", "9", "--shard", "0/0"}, nullptr, nullptr, 0, 1, "boardctl: --shard \"0/0\"" + std::string(kForm)},
      {{"--explore", "9", "--shard", "one/two"}, nullptr, nullptr, 0, 1,
       "boardctl: --shard \"one/two\"" + std::string(kForm)},
      {{"--explore", "9", "--shard", "1/"}, nullptr, nullptr, 0, 1, "boardctl: --shard \"1/\"" + std::string(kForm)},
      {{"--shard", "0/2"}, nullptr, nullptr, 0, 1, "boardctl: --shard goes with --scenario or --explore\n"},
  };
  // The reason for a bad pair of environment variables, which follows the two values as they were
  // found. It ends the output: no help hint comes after it.
  const std::string kEnv =
      ": expected both, the index from 0 to the count less one, at most 100000 shards; --shard I/N overrides them\n";
  // One variable without the other is refused rather than filled in with a default, as is an index
  // that reaches the count, like 3 of 2. The message shows a missing variable as (unset).
  const struct {
    const char* index;
    const char* count;
    std::string said;
  } env_cases[] = {
      {"3", "2", "GTEST_SHARD_INDEX=\"3\", GTEST_TOTAL_SHARDS=\"2\""},
      {"1", nullptr, "GTEST_SHARD_INDEX=\"1\", GTEST_TOTAL_SHARDS=(unset)"},
      {"x", "4", "GTEST_SHARD_INDEX=\"x\", GTEST_TOTAL_SHARDS=\"4\""},
  };
  // Null removes the variable instead of leaving it alone, so a value the tests themselves were
  // started with cannot slip into a case that wants none.
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // Parses with the two variables set just for that call. Every ParseOptions in this test goes
  // through here, so each case sees its own pair and no other.
  auto parse = [&](const std::vector<std::string>& args, const char* index, const char* count, Options* options) {
    set("GTEST_SHARD_INDEX", index);
    set("GTEST_TOTAL_SHARDS", count);
    // The outcome is kept while both variables are cleared, so they are gone before any check on
    // it can fail and end the test.
    ParseOutcome outcome = ParseOptions(program, args, options);
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_TOTAL_SHARDS");
    return outcome;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Options options;
    const ParseOutcome outcome = parse(c.args, c.index, c.count, &options);
    EXPECT_EQ(outcome.err, c.error.empty() ? "" : c.error + HelpHint("boardctl"));
    EXPECT_EQ(outcome.run, c.error.empty());
    // The shard fields are looked at only after an accepted command line; nothing is promised
    // about Options once parsing has been refused.
    if (c.error.empty()) {
      EXPECT_EQ(options.shard_index, c.want_index);
      EXPECT_EQ(options.shard_count, c.want_count);
    }
  }
  for (const auto& c : env_cases) {
    Options options;
    const ParseOutcome outcome = parse({"--explore", "9"}, c.index, c.count, &options);
    // No HelpHint here, unlike the loop above: the fault lies in the environment, and the message
    // itself names --shard as the way round it.
    EXPECT_EQ(outcome.err, "boardctl: " + c.said + kEnv);
    EXPECT_EQ(outcome.exit_code, 2);
  }
}

// Each pair of options that needs or rules out the other, with its line,
// whichever of the two comes first on the command line.
TEST(ModeRules, EachPairSaysWhatGoesWithWhat) {
  using Args = std::vector<std::string>;
  // The message goes without the "boardctl: " prefix and the newline, which the loop adds. An
  // empty second part means that the first is refused on its own for lack of a companion.
  struct Rule {
    Args first, second;
    std::string message;
  };
  std::vector<Rule> rules = {
      // What a mode needs is said before what it rules out.
      {{"--power-cut-sweep"}, {"--disk", "."}, "--power-cut-sweep goes with --scenario"},
      {{"--jobs", "2"}, {}, "--jobs goes with --scenario"},
      {{"--seed", "3"}, {}, "--seed goes with --explore"},
      {{"--force"}, {}, "--force goes with --record"},
      {{"--web-allow-host", "h"}, {}, "--web-allow-host goes with --web"},
      {{"--signal-file", "w.vcd"}, {"--signal", "1kHz"}, "--signal-file does not go with --signal"},
      {{"--record", "s.yaml"}, {"--headless"}, "--record needs the terminal, not --headless"},
      {{"--seeds", "1..2"}, {"--explore", "2"}, "--seeds does not go with --explore"},
      {{"--scenario", "a.yaml", "--power-cut-sweep"}, {"--web", "0"},
       "--web with --scenario looks at one scenario file's run: give one, without --power-cut-sweep"},
  };
  // One rule for each option that a scenario rules out; the message names the option itself, taken
  // from other[0], and not its value.
  for (const Args& other : {Args{"--stop-at", "1s"}, Args{"--clock", "2003-10-27 14:05:09"},
                            Args{"--switches", "10000000"}, Args{"--signal", "1kHz"},
                            Args{"--signal-file", "w.vcd"}, Args{"--screen-dump", "d.txt"},
                            Args{"--record", "s.yaml"}, Args{"--trace-from", "1s"},
                            Args{"--trace-until", "1s"}}) {
    rules.push_back({{"--scenario", "a.yaml"}, other, "--scenario does not go with " + other[0]});
  }
  const std::string kFreshDisk =
      "--explore runs each seed on a fresh scratch disk and records nothing: no --disk, --trace, "
      "--vcd, --stats, --headless, --web, --record, --stop-at or --screen-dump";
  // --seeds is held to the same rules as --explore, and its messages speak of --explore even when
  // only --seeds was typed.
  for (const Args& mode : {Args{"--explore", "2"}, Args{"--seeds", "1..2"}}) {
    // --scenario comes along because --power-cut-sweep needs it; without it that need could be
    // what is reported instead of the clash.
    rules.push_back({mode, {"--scenario", "a.yaml", "--power-cut-sweep"},
                     "--explore does not go with --power-cut-sweep"});
    for (const Args& other : {Args{"--disk", "."}, Args{"--trace", "t.json"}, Args{"--vcd", "c.vcd"},
                              Args{"--stats"}, Args{"--headless"}, Args{"--web", "0"},
                              Args{"--record", "s.yaml"}, Args{"--stop-at", "1s"},
                              Args{"--screen-dump", "d.txt"}}) {
      // All of these share a single message that lists every option ruled out, so a new one has to
      // be added both to that text and to the list here.
      rules.push_back({mode, other, kFreshDisk});
    }
  }
  for (const Args& other : {Args{"--disk", "."}, Args{"--trace", "t.json"}, Args{"--vcd", "c.vcd"},
                            Args{"--stats"}}) {
    rules.push_back({{"--scenario", "a.yaml", "--power-cut-sweep"}, other,
                     "--power-cut-sweep runs each cut on a fresh scratch disk and records nothing: "
                     "no --disk, --trace, --vcd or --stats"});
  }
  rules.push_back({{"--scenario", "a.yaml", "--power-cut-sweep"}, {"--shard", "0/2"},
                   "--power-cut-sweep sweeps one file whole: no --shard"});
  for (const Rule& rule : rules) {
    // Parses each pair in both orders and expects the same message, so a rule may not depend on
    // which option has been read already. For example, "--scenario a.yaml --stop-at 1s" and
    // "--stop-at 1s --scenario a.yaml" must both say "--scenario does not go with --stop-at".
    for (bool swap : {false, true}) {
      Args args = swap ? rule.second : rule.first;
      for (const std::string& arg : swap ? rule.first : rule.second) args.push_back(arg);
      Options options;
      ParseOutcome outcome = Parse(args, &options);
      EXPECT_FALSE(outcome.run) << ::testing::PrintToString(args);
      EXPECT_EQ(outcome.err, "boardctl: " + rule.message + "\n" + HelpHint("boardctl"))
          << ::testing::PrintToString(args);
    }
  }
}

TEST(WebOptions, MoreHostNamesComeWithTheWebOption) {
  const ProgramInfo program{"boardctl", "1"};
  Options options;
  ParseOutcome parsed = ParseOptions(
      program, {"--web", "0.0.0.0:8080", "--web-allow-host", "myboard.local", "--web-allow-host", "10.0.0.7"},
      &options);
  EXPECT_TRUE(parsed.run) << parsed.err;
  // Repeated --web-allow-host options add up in order, as scenario files do; names and numeric
  // addresses are both taken.
  EXPECT_EQ(options.web_allow_hosts, (std::vector<std::string>{"myboard.local", "10.0.0.7"}));
  // Refused in turn for having no --web, for a slash within the host name and for an empty name.
  // Only the refusal and its exit code are checked, not the wording.
  const std::vector<std::string> kBad[] = {
      {"--web-allow-host", "myboard.local"},
      {"--web", "8080", "--web-allow-host", "evil/x"},
      {"--web", "8080", "--web-allow-host", ""},
  };
  for (const auto& args : kBad) {
    Options ignored;
    parsed = ParseOptions(program, args, &ignored);
    EXPECT_FALSE(parsed.run) << args.back();
    EXPECT_EQ(parsed.exit_code, 2) << args.back();
  }
}

// Gives each test a scratch folder as the current one, holding an empty folder "disk" and a plain
// file "plain.txt", so relative paths in Options have a known base.
class DiskFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the change of folder below, as it is the only record of where to go
    // back to.
    start_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ / "disk");
    std::ofstream(root_ / "plain.txt") << "x";
    std::filesystem::current_path(root_);
  }
  // Runs even when an ASSERT has ended the test early, so the next test does not start inside this
  // one's folder or its disk.
  void TearDown() override { std::filesystem::current_path(start_); }
  ScratchFolder scratch_{"host_options_test"};
  // Must stay declared after scratch_: members are set up in the order they are declared, and
  // root_ takes its path from it.
  std::filesystem::path start_, root_ = scratch_.path();
};

TEST_F(DiskFolder, PathsAreResolvedBeforeChangingIntoTheDisk) {
  Options o;
  o.disk = "disk";
  o.screen_dump = "dump.txt";
  std::string error;
  // EnterDisk has two effects, and their order matters. The dump's relative name is fixed against
  // the folder the user started in, and only then does the process move into the disk; the other
  // way round, "dump.txt" would end up inside "disk".
  ASSERT_TRUE(EnterDisk(&o, &error)) << error;
  // The current folder is reported with symbolic links resolved, so the expected path is made
  // canonical too; otherwise a temporary folder reached through a link would fail to match.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root_ / "disk"));
  EXPECT_EQ(o.screen_dump, (std::filesystem::canonical(root_) / "dump.txt").string());
}

// With --out, a relative output is placed inside that folder, while an absolute one such as
// /tmp/t.json keeps its path.
TEST_F(DiskFolder, OutTakesTheRelativeOutputsAndARecordingIsNotReplaced) {
  std::filesystem::create_directories(root_ / "out");
  std::ofstream(root_ / "out" / "s.yaml") << "mine";
  Options o;
  o.out = "out";
  o.screen_dump = "dump.txt";
  o.trace = "/tmp/t.json";
  o.record = "s.yaml";
  std::string error;
  // The recording is looked for where it would be written, in "out", and the message names that
  // full path. An existing file there refuses the run unless --force is given.
  EXPECT_FALSE(o.ResolvePaths(&error));
  EXPECT_EQ(error, "--record \"" + (root_ / "out" / "s.yaml").string() +
                       "\": the file exists; --force replaces it");
  // The same Options is resolved a second time after the refusal, and the dump must still come out
  // as out/dump.txt, with "out" put in front only once.
  o.force = true;
  ASSERT_TRUE(o.ResolvePaths(&error)) << error;
  EXPECT_EQ(o.screen_dump, (root_ / "out" / "dump.txt").string());
  EXPECT_EQ(o.trace, "/tmp/t.json");
}

TEST_F(DiskFolder, MissingOrPlainFileIsOneClearLine) {
  struct Case {
    const char* disk;
    const char* message;
  } cases[] = {{"nowhere", "--disk \"nowhere\": No such file or directory"},
               {"plain.txt", "--disk \"plain.txt\": not a folder"}};
  for (const Case& c : cases) {
    Options o;
    o.disk = c.disk;
    std::string error;
    EXPECT_FALSE(EnterDisk(&o, &error));
    // EnterDisk gives the bare reason, without the program's name or a newline, so whoever prints
    // it has to add them.
    EXPECT_EQ(error, c.message);
    // A refused disk must leave the process where it was, or relative paths used afterwards would
    // point somewhere else.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root_));
  }
}

TEST_F(DiskFolder, UnwritableFolderIsRefused) {
  ReadOnlyFolder locked(root_ / "disk");
  // Some users, root above all, can write to a folder whatever its permissions say. The refusal
  // cannot be brought about for them, so the test is skipped rather than failed.
  if (!locked.Holds()) GTEST_SKIP() << "no folder here is closed to this user";
  Options o;
  o.disk = "disk";
  std::string error;
  EXPECT_FALSE(EnterDisk(&o, &error));
  EXPECT_EQ(error, "--disk \"disk\": the folder is not writable");
}

TEST_F(DiskFolder, ScreenDumpInAMissingFolderIsRefusedBeforeTheRun) {
  Options o;
  // The disk stays at its default, the current folder, which is fine; only the dump's missing
  // folder can cause the refusal. Without this check the mistake would show only when the dump is
  // written.
  o.screen_dump = "no/such/dir/dump.txt";
  std::string error;
  EXPECT_FALSE(EnterDisk(&o, &error));
  EXPECT_THAT(error, HasSubstr("no/such/dir/dump.txt"));
}

}  // namespace
}  // namespace launcher
