#include "explore/explore.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "scenario/log_records.h"
#include "scenario_fixture.h"
#include "sim/disk.h"
#include "sim/machine.h"

namespace {

using ::testing::HasSubstr;
using scenario::ExploreRun;

class ExploreTest : public ScenarioTest {
 protected:
  // Explores the file with the stand-in; what it printed.
  int Explore(const std::string& file, std::uint64_t first, std::uint64_t runs, std::string* out,
              std::string* err = nullptr, const std::string& junit = "") {
    scenario::ExploreOptions options;
    options.first_seed = first;
    options.runs = runs;
    options.scenario_file = file;
    options.junit = junit;
    options.program = "standin";
    std::ostringstream o, e;
    const int code = scenario::Explore(options, settings_, StandinProgramMain, o, e);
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

// A program that loses a record, or leaves half of one, is caught on every
// seed; the reproducer is the smallest run that does it, and it fails in a
// plain replay at its last step, the expectation of what the log should hold.
TEST_F(ExploreTest, ShrinksAFaultyProgramToAMinimalReproducer) {
  struct Case {
    std::string command, invariant;
    std::vector<std::string> kinds;  // of the reproducer's steps
    std::string last;                // the expectation it ends with
  };
  const Case cases[] = {
      {"drop", "record-lost", {"type", "type", "expect-log"}, "expect-log"},
      {"half", "partial-record", {"type", "expect-file"}, "expect-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WriteFile("busy.yaml", Busy(c.command));
    std::string out;
    EXPECT_EQ(Explore(Path("busy.yaml"), 7, 3, &out, nullptr, Path("junit.xml")), 1);
    const std::string junit = Read(Path("junit.xml"));
    for (int seed : {7, 8, 9}) {
      EXPECT_THAT(out, HasSubstr("seed " + std::to_string(seed) + " broke " + c.invariant));
      EXPECT_THAT(junit, HasSubstr("name=\"seed " + std::to_string(seed) + "\"")) << junit;
    }
    EXPECT_THAT(out, HasSubstr("3 failed"));

    const std::string repro = Path("busy.seed-8.yaml");
    const std::string text = Read(repro);
    scenario::Scenario s = Parse(text);
    EXPECT_EQ(Kinds(s), c.kinds) << text;
    if (c.command == "drop") {
      EXPECT_THAT(text, HasSubstr("- type: \"log ")) << text;
      EXPECT_THAT(text, HasSubstr("- type: \"drop\\r\"")) << text;
    }
    // A plain replay fails at the expectation.
    const scenario::Outcome outcome = scenario::Run(s, settings_, StandinProgramMain);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->step, s.steps.size());
    EXPECT_EQ(outcome.failure->kind, c.last);
    // And the explorer's replay breaks the same invariant.
    scenario::ExploreOptions options;
    options.scenario_file = repro;
    options.replay = true;
    options.program = "standin";
    std::ostringstream o, e;
    EXPECT_EQ(scenario::Explore(options, settings_, StandinProgramMain, o, e), 1);
    EXPECT_THAT(o.str(), HasSubstr("seed 1 broke " + c.invariant));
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
      {Path("folder"), "", "explore: --repro \"" + Path("folder") + "\" is a folder, not a file\n"},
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
    scenario::Break whole{"none", "", run.steps.size(), std::nullopt, std::nullopt, ""};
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
