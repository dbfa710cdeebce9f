#include "explore/explore.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/runtime.h"
#include "scenario/log_records.h"
#include "scenario_fixture.h"
#include "sim/disk.h"
#include "sim/machine.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using scenario::ExploreRun;

class ExploreTest : public ScenarioTest {
 protected:
  // Explores the file with the stand-in; what it printed.
  int Explore(const std::string& file, std::uint64_t first, std::uint64_t runs, std::string* out,
              std::string* err = nullptr, const std::string& junit = "",
              const scenario::MainRoutine& program = StandinProgramMain) {
    scenario::ExploreOptions options;
    options.first_seed = first;
    options.runs = runs;
    options.scenario_file = file;
    options.junit = junit;
    return Explore(options, out, err, program);
  }
  int Explore(scenario::ExploreOptions options, std::string* out, std::string* err = nullptr,
              const scenario::MainRoutine& program = StandinProgramMain) {
    options.program = "standin";
    std::ostringstream o, e;
    const int code = scenario::Explore(options, settings_, program, o, e);
    *out = o.str();
    if (err) *err = e.str();
    return code;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Kinds(const scenario::Scenario& s) {
    std::vector<std::string> kinds;
    for (const scenario::Step& step : s.steps) kinds.push_back(step.kind);
    return kinds;
  }
};

// A session with much besides the fault, so that the shrinker has work.
constexpr const char* kBusy = R"(name: busy
steps:
  - type: "hello\r"
  - type: "log first\r"
  - wait: 1s
  - press-button: 2
  - set-switch: {n: 1, on: true}
  - type: "led 3\r"
  - type: "log second\r"
  - set-signal: 250kHz
  - wait: 700ms
  - type: "%s\r"
  - wait: 2s
  - type: "log third\r"
  - press-button: 1
  - wait: 1s
)";

std::string Busy(const std::string& fault) {
  std::string text = kBusy;
  text.replace(text.find("%s"), 2, fault);
  return text;
}

// The program under a fault it brings along, whatever the seed: a file
// that fails as written is reported once, not once per seed.
scenario::MainRoutine Planted(std::function<void()> fault) {
  return [fault] {
    fault();
    return StandinProgramMain();
  };
}

// A log with a record more than the disk was told of.
void RecordBehindTheDisk() {
  sim::Disk& disk = sim::Machine::Current().Disk();
  const std::string* log = disk.Held("logfil.txt");
  const std::vector<std::size_t> ends = log ? scenario::RecordEnds(*log) : std::vector<std::size_t>{};
  if (ends.size() >= 2) disk.Place("logfil.txt", *log + log->substr(ends[0], ends[1] - ends[0]));
}

// A planted fault of each kind fails the file as written; its one
// reproducer breaks the same way under the explorer's replay, with the same
// words, and where a step can say what should have been, a plain run fails
// at that step.
TEST_F(ExploreTest, EachKindOfBreakShrinksToAReproducerThatFailsTheSameWay) {
  const std::string logged = "disk:\n  logfil.txt: {records: [\"old\", \"older\"]}\n";
  struct Case {
    std::string invariant, kind;
    std::string file;
    scenario::MainRoutine program;
    std::vector<std::string> kinds;  // of the reproducer's steps; empty: not looked at
  };
  const scenario::MainRoutine standin = StandinProgramMain;
  const Case cases[] = {
      {"record-lost", "", Busy("drop"), standin, {"type", "type", "expect-log"}},
      {"partial-record", "", Busy("half"), standin, {"type", "expect-file"}},
      {"fatal", "", Busy("fatal"), standin, {}},
      {"deadlock", "", Busy("deadlock"), standin, {}},
      // Without the LED lit, the expectation would fail too, finding another.
      {"expectation", "",
       "name: leds\nsteps:\n  - type: \"led 2\\r\"\n  - type: \"log a\\r\"\n  - expect-leds: \"00000010\"\n",
       standin, {"type", "expect-leds"}},
      {"disk-disagrees", "", "name: behind\n" + logged + "steps:\n  - type: \"log a\\r\"\n  - wait: 1s\n",
       Planted(RecordBehindTheDisk), {"expect-file"}},
      // The real program, on a board the model was not told of.
      {"model-disagrees", "window SWITCH: ", "name: flipped\nsteps:\n  - wait: 100ms\n  - type: \"v\\r\"\n",
       [] {
         sim::Machine::Current().Card().SetSwitches(0x21);
         return ProgramMain();
       },
       {"wait", "expect-screen"}},
      {"model-disagrees", "log", "name: more\n" + logged + "steps:\n  - type: \"v\\r\"\n  - wait: 1s\n",
       [] {
         RecordBehindTheDisk();
         return ProgramMain();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invariant + " " + c.kind);
    std::filesystem::remove(Path("planted.as-written.yaml"));
    WriteFile("planted.yaml", c.file);
    std::string out;
    EXPECT_EQ(Explore(Path("planted.yaml"), 7, 3, &out, nullptr, Path("junit.xml"), c.program), 1);
    EXPECT_THAT(out, HasSubstr("as written, unperturbed, broke " + c.invariant + ": ")) << out;
    EXPECT_THAT(out, Not(HasSubstr("seed 7")));
    EXPECT_THAT(out, HasSubstr("no seed was run"));
    const std::string junit = Read(Path("junit.xml"));
    EXPECT_THAT(junit, HasSubstr("tests=\"1\" failures=\"1\"")) << junit;
    EXPECT_THAT(junit, HasSubstr("name=\"as written\""));

    const std::string repro = Path("planted.as-written.yaml");
    const std::string text = Read(repro);
    const std::string said = text.substr(text.find(" broke ") + 1, text.find('\n') - text.find(" broke ") - 1);
    EXPECT_THAT(said, ::testing::StartsWith("broke " + c.invariant + ": ")) << text;
    scenario::Scenario s = Parse(text);
    if (!c.kinds.empty()) {
      EXPECT_EQ(Kinds(s), c.kinds) << text;
    }
    // A plain run fails at its last step.
    scenario::RunSettings plain = settings_;
    plain.disk_in_memory = true;  // as the command line runs it
    const scenario::Outcome outcome = scenario::Run(s, plain, c.program);
    ASSERT_TRUE(outcome.failure) << text;
    EXPECT_EQ(outcome.failure->step, s.steps.size()) << text;
    EXPECT_THAT(text, HasSubstr("# It fails the same way with --scenario"));
    // The explorer's replay: the same break in the same words.
    scenario::ExploreOptions options;
    options.scenario_file = repro;
    options.replay = true;
    options.program = "standin";
    std::ostringstream o, e;
    EXPECT_EQ(scenario::Explore(options, settings_, c.program, o, e), 1);
    EXPECT_THAT(o.str(), HasSubstr("seed 1 " + said + "\n")) << o.str();
    // Nothing drawn, but the reproducer's inputs counted.
    const auto kinds = Kinds(s);
    const auto typed = std::count(kinds.begin(), kinds.end(), "type");
    EXPECT_THAT(o.str(), HasSubstr(std::to_string(typed) + " inputs, 0 moved")) << o.str();
  }
}

// The reproducer ends at the step its run breaks in, however soon the
// shrinking stops: nothing after that step is kept, though a trial without
// a step may break sooner than the run it came from.
TEST_F(ExploreTest, AShrunkRunEndsAtItsFailingStep) {
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"busy", Busy("drop")},
      // The drop after the record the disk refused cuts nothing, and the run
      // breaks at the second drop; a trial without the first steps breaks
      // at its first step, the first drop cutting the old record.
      {"refused", R"(name: refused
disk:
  logfil.txt: {records: ["old"]}
steps:
  - disk-fault: {error-at: {op: write, k: 1}}
  - type: "log a\r"
  - wait: 100ms
  - type: "drop\r"
  - type: "log c\r"
  - type: "drop\r"
  - wait: 1s
)"},
  };
  for (const auto& f : files) {
    WriteFile(std::string(f.name) + ".yaml", f.text);
    scenario::ParseResult parsed = scenario::ParseFile(Path(std::string(f.name) + ".yaml"));
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    std::string error;
    const std::optional<ExploreRun> base = scenario::FromFile(*parsed.scenario, &error);
    ASSERT_TRUE(base) << error;
    const scenario::Checked checked = scenario::Check(*base, settings_, StandinProgramMain);
    ASSERT_TRUE(checked.broke) << f.name;
    ASSERT_LT(checked.broke->step, base->steps.size()) << f.name << ": steps follow the failing one";
    for (int budget = 0; budget <= 40; ++budget) {
      SCOPED_TRACE(std::string(f.name) + ", budget " + std::to_string(budget));
      const ExploreRun shrunk = scenario::Shrink(*base, *checked.broke, settings_, StandinProgramMain, budget);
      const scenario::Checked again = scenario::Check(shrunk, settings_, StandinProgramMain);
      ASSERT_TRUE(again.broke);
      EXPECT_TRUE(again.broke->SameAs(*checked.broke)) << again.broke->invariant;
      EXPECT_EQ(shrunk.steps.size(), again.broke->step);
      EXPECT_EQ(shrunk.scenario.steps.size(), shrunk.steps.size());
    }
  }
}

// The log at the end is held to the writes the disk accepted, byte for
// byte: one replaced behind the disk's back is a disagreement, of its
// length or of its bytes alone.
TEST_F(ExploreTest, ALogOtherThanTheDiskAcceptedDisagrees) {
  WriteFile("behind.yaml", R"(name: behind
disk:
  logfil.txt: {records: ["first", "second"]}
steps:
  - wait: 100ms
)");
  scenario::ParseResult parsed = scenario::ParseFile(Path("behind.yaml"));
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  std::string error;
  const std::optional<ExploreRun> run = scenario::FromFile(*parsed.scenario, &error);
  ASSERT_TRUE(run) << error;
  const struct {
    const char* what;
    std::function<void(std::string&)> replace;  // the log's bytes, at power-on
    std::string detail;                        // empty: no break
  } cases[] = {
      {"the same", [](std::string&) {}, ""},
      {"other bytes", [](std::string& log) { log[log.find("second")] = 'S'; },
       "logfil.txt differs from what the disk accepted from byte "},
      // Whole records, so that the program finds nothing to repair.
      {"a record more", [](std::string& log) { log += log.substr(scenario::RecordEnds(log)[0]); },
       "logfil.txt holds "},
      {"a record less", [](std::string& log) { log.resize(scenario::RecordEnds(log)[0]); },
       "logfil.txt holds "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scenario::MainRoutine behind_the_disk = [&c] {
      sim::Disk& disk = sim::Machine::Current().Disk();
      std::string log = *disk.Held("logfil.txt");
      c.replace(log);
      disk.Place("logfil.txt", log);
      return StandinProgramMain();
    };
    const scenario::Checked checked = scenario::Check(*run, settings_, behind_the_disk);
    ASSERT_EQ(checked.error, "");
    if (c.detail.empty()) {
      EXPECT_FALSE(checked.broke) << checked.broke->invariant << ": " << checked.broke->detail;
      continue;
    }
    ASSERT_TRUE(checked.broke);
    EXPECT_EQ(checked.broke->invariant, "disk-disagrees");
    EXPECT_THAT(checked.broke->detail, ::testing::StartsWith(c.detail));
  }
}

TEST_F(ExploreTest, ASoundRunHoldsAndReportsItsFigures) {
  WriteFile("busy.yaml", Busy("log fourth"));
  std::string out, err;
  EXPECT_EQ(Explore(Path("busy.yaml"), 1, 40, &out, &err), 0) << out;
  EXPECT_THAT(out, HasSubstr("40 runs (seeds 1..40), 0 failed"));
  EXPECT_THAT(out, HasSubstr("power cuts"));
}

// An output that cannot be written is refused before the first run, not
// lost after them, and nothing goes beside a device.
TEST_F(ExploreTest, OutputsThatCannotBeWrittenAreRefusedBeforeAnyRun) {
  WriteFile("busy.yaml", Busy("log fourth"));
  std::filesystem::create_directories(Path("folder"));
  const struct {
    std::string repro, junit, err;
  } cases[] = {
      {"/dev/full", "", "explore: --repro \"/dev/full\" is not a regular file (a device, FIFO or socket)\n"},
      {"", Path("none/junit.xml"),
       "explore: the JUnit report \"" + Path("none/junit.xml") + "\" cannot be written: its folder does not exist\n"},
  };
  for (const auto& c : cases) {
    scenario::ExploreOptions options;
    options.first_seed = 1;
    options.runs = 5;
    options.scenario_file = Path("busy.yaml");
    options.repro = c.repro;
    options.junit = c.junit;
    std::ostringstream o, e;
    EXPECT_EQ(scenario::Explore(options, settings_, StandinProgramMain, o, e), 2);
    EXPECT_EQ(o.str(), "");
    EXPECT_EQ(e.str(), c.err);
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/full.seed-1.yaml"));
}

// A program that fails only once the seeds run: every seed fails. Only
// --max-failures of them are shrunk and written, the rest listed; shards
// split the seeds between them, each seed in one shard.
TEST_F(ExploreTest, FailingSeedsAreBoundedAndShardsSplitThem) {
  std::string busy = Busy("log fourth");
  busy.insert(busy.find('\n') + 1, "disk:\n  logfil.txt: {records: [\"old\", \"older\"]}\n");
  WriteFile("busy.yaml", busy);
  std::filesystem::create_directories(Path("repros"));
  int calls = 0;
  // The plain run for the file's facts and the one as written come first.
  const scenario::MainRoutine later = [&calls] {
    if (++calls > 2) RecordBehindTheDisk();
    return StandinProgramMain();
  };
  scenario::ExploreOptions options;
  options.first_seed = 1;
  options.runs = 5;
  options.scenario_file = Path("busy.yaml");
  options.repro = Path("repros");
  options.junit = Path("junit.xml");
  options.max_failures = 2;
  std::string out;
  EXPECT_EQ(Explore(options, &out, nullptr, later), 1);
  EXPECT_THAT(out, HasSubstr("seed 1 broke disk-disagrees"));
  EXPECT_THAT(out, HasSubstr("seed 2 broke disk-disagrees"));
  EXPECT_THAT(out, Not(HasSubstr("seed 3 broke")));
  EXPECT_THAT(out, HasSubstr("... and 3 more failing seeds, not shrunk or written (--max-failures 2): 3 4 5\n"));
  EXPECT_THAT(out, HasSubstr("5 runs (seeds 1..5), 5 failed"));
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(Path("repros"))) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"busy.seed-1.yaml", "busy.seed-2.yaml"}));
  const std::string junit = Read(Path("junit.xml"));
  EXPECT_THAT(junit, HasSubstr("tests=\"4\" failures=\"3\""));
  EXPECT_THAT(junit, HasSubstr(">seeds 3 4 5</failure>")) << junit;

  options.repro.clear();
  options.junit.clear();
  options.max_failures = 0;
  options.runs = 7;
  std::multiset<std::string> failed;
  for (std::uint64_t shard = 0; shard < 3; ++shard) {
    calls = 0;
    options.shard_index = shard;
    options.shard_count = 3;
    EXPECT_EQ(Explore(options, &out, nullptr, later), 1);
    const std::size_t mine = shard == 0 ? 2 : shard == 1 ? 3 : 2;  // of 1..7
    EXPECT_THAT(out, HasSubstr(std::to_string(mine) + " runs (seeds 1..7, shard " + std::to_string(shard) +
                               "/3), " + std::to_string(mine) + " failed"));
    std::istringstream listed(out.substr(out.find("--max-failures 0):") + 18));
    for (std::string seed; listed >> seed && seed != "explored";) {
      EXPECT_EQ(std::stoull(seed) % 3, shard) << seed;
      failed.insert(seed);
    }
  }
  EXPECT_EQ(failed, (std::multiset<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
}

// A reproducer written into a folder elsewhere still finds the waveform
// its scenario names beside itself.
TEST_F(ExploreTest, AReproducerElsewhereFindsTheFilesItsScenarioNames) {
  std::filesystem::create_directories(Path("suite/signals"));
  std::filesystem::create_directories(Path("out"));
  WriteFile("suite/signals/press.vcd", R"($timescale 1 ms $end
$scope module card $end
$var wire 1 c button $end
$upscope $end
$enddefinitions $end
#0
0c
#100
1c
#101
0c
)");
  // Only with the waveform is the button pressed.
  WriteFile("suite/counts.yaml", R"(name: counts
steps:
  - type: "hello\r"
  - signal-file: signals/press.vcd
  - wait: 200ms
  - expect-window: {title: " Button: ", equals: ""}
)");
  scenario::ExploreOptions options;
  options.runs = 1;
  options.scenario_file = Path("suite/counts.yaml");
  options.repro = Path("out");
  std::string out;
  EXPECT_EQ(Explore(options, &out), 1);
  const std::string repro = Path("out/counts.as-written.yaml");
  const std::string text = Read(repro);
  EXPECT_THAT(text, HasSubstr("- signal-file: \"../suite/signals/press.vcd\"\n")) << out << text;
  const scenario::ParseResult parsed = scenario::ParseFile(repro);
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  const scenario::Outcome outcome = scenario::Run(*parsed.scenario, settings_, StandinProgramMain);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, "expect-window");
}

// A disk fault drawn before the file's own cut inside a write could stop
// the write and so the cut; the file's power-on then met a board still on.
// These seeds drew one there.
TEST_F(ExploreTest, DrawnFaultsLeaveTheFilesOwnCutInAWrite) {
  WriteFile("cut.yaml", R"(name: power cut in the middle of a record
board: {clock: "2003-10-27 14:05:09"}
steps:
  - power-cut: {write: 3, keep: 2}
  - type: "l\r"
  - type: "3\r"
  - wait: 2s
  - power-on: {after: 5s}
  - expect-leds: "00000000"
  - type: "l\r"
  - type: "3\r"
  - expect-leds: "00010000"
)");
  for (std::uint64_t seed : {1085, 1261, 1616, 16026, 16321}) {
    std::string out;
    EXPECT_EQ(Explore(Path("cut.yaml"), seed, 1, &out, nullptr, "", ProgramMain), 0) << out;
  }
}

// What a seed draws is the seed's alone; the file's expectations stay only
// up to the first perturbation, and the steps written out read back as the
// same steps.
TEST_F(ExploreTest, PerturbationsAreTheSeedsAndReadBack) {
  WriteFile("checks.yaml", R"(name: checks
steps:
  - type: "log a\r"
  - expect-log: ["a"]
  - press-button: 1
  - expect-window: {title: " Button: ", text: "presses: 1"}
  - set-signal: 100kHz
  - type: "log b\r"
  - expect-log: ["a", "b"]
  - wait: 1s
  - expect-leds: "00000000"
)");
  scenario::ParseResult parsed = scenario::ParseFile(Path("checks.yaml"));
  ASSERT_TRUE(parsed.scenario);
  std::string error;
  std::optional<ExploreRun> base = scenario::FromFile(*parsed.scenario, &error);
  ASSERT_TRUE(base) << error;
  const scenario::BaseFacts facts = scenario::FactsOf(*base, settings_, StandinProgramMain, &error);
  EXPECT_EQ(facts.writes[0], 9);

  auto yaml = [](const ExploreRun& run) {
    scenario::Break whole{"none", "", run.steps.size(), std::nullopt, std::nullopt, "", std::nullopt};
    return scenario::ReproYaml(run, whole);
  };
  std::set<std::string> seen;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    const ExploreRun run = scenario::Perturb(*base, facts, seed);
    EXPECT_EQ(yaml(run), yaml(scenario::Perturb(*base, facts, seed)));
    seen.insert(yaml(run));
    bool perturbed = false;
    for (const scenario::ExploreStep& s : run.steps) {
      const bool check = s.step.kind.rfind("expect-", 0) == 0;
      const bool changed = !s.origin || s.yaml != base->steps[*s.origin].yaml;
      EXPECT_FALSE(perturbed && check) << "seed " << seed << ": " << s.yaml;
      perturbed |= changed;
    }
    scenario::Scenario again = Parse(yaml(run));
    EXPECT_EQ(Kinds(again), Kinds(run.scenario)) << yaml(run);
  }
  EXPECT_GT(seen.size(), 20u);

  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    scenario::BaseFacts drawn;
    const ExploreRun op = scenario::RandomOperator(seed, 10 * sim::kSecond, true, &drawn);
    EXPECT_EQ(drawn.writes.size(), op.steps.size());
    const ExploreRun run = scenario::Perturb(op, drawn, seed);
    EXPECT_EQ(Kinds(Parse(yaml(run))), Kinds(run.scenario)) << yaml(run);
  }
}

}  // namespace

// What a program says on its standard error during the explorer's runs is
// kept aside: it would bury the report under one complaint a run.
TEST_F(ExploreTest, TheProgramsStandardErrorStaysOutOfTheReport) {
  WriteFile("quiet.yaml", "name: quiet\nsteps:\n  - type: \"hello\\r\"\n  - wait: 1s\n");
  const scenario::MainRoutine complaining = [] {
    std::fputs("the program complains\n", stderr);
    return StandinProgramMain();
  };
  std::FILE* caught = std::tmpfile();
  ASSERT_NE(caught, nullptr);
  std::fflush(stderr);
  const int real = ::dup(2);
  ::dup2(::fileno(caught), 2);
  std::string out, err;
  const int code = Explore(Path("quiet.yaml"), 1, 20, &out, &err, "", complaining);
  std::fflush(stderr);
  ::dup2(real, 2);
  ::close(real);
  std::string said(4096, '\0');
  std::rewind(caught);
  said.resize(std::fread(said.data(), 1, said.size(), caught));
  std::fclose(caught);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_THAT(said, Not(HasSubstr("the program complains")));
  EXPECT_THAT(out, HasSubstr("20 runs"));
}
