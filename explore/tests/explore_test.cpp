#include "explore/explore.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "scenario_fixture.h"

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
    scenario::Break whole{"none", "", run.steps.size(), std::nullopt, std::nullopt};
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
