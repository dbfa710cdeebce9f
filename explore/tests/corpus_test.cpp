#include "corpus.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>

#include "explore/program_coverage.h"
#include "platform/runtime.h"
#include "scenario_fixture.h"

namespace {

namespace fs = std::filesystem;
using scenario::ExploreRun;

std::string Whole(const ExploreRun& run) {
  return scenario::ReproYaml(run, scenario::Break{"none", "", run.steps.size(), std::nullopt, std::nullopt, "", std::nullopt});
}

class CorpusTest : public ScenarioTest {
 protected:
  // The run read back from what the explorer writes of it: every step, its
  // instant during start-up and the disk as they were drawn.
  void ExpectReadsBack(const ExploreRun& run, const std::string& yaml) {
    const scenario::Scenario again = Parse(yaml);
    ASSERT_EQ(again.steps.size(), run.steps.size()) << yaml;
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      EXPECT_TRUE(again.steps[i].action == run.steps[i].step.action) << run.steps[i].yaml;
      EXPECT_EQ(again.steps[i].at, run.steps[i].step.at) << run.steps[i].yaml;
    }
    ASSERT_EQ(again.disk.size(), run.scenario.disk.size());
    for (std::size_t i = 0; i < again.disk.size(); ++i) EXPECT_EQ(again.disk[i].bytes, run.scenario.disk[i].bytes);
  }
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
};

// The operator reaches what a fault hides behind: bursts that fill a
// mailbox, inputs during start-up, records of the longest text and past
// it, cuts inside writes, several power cycles; and what it draws is what
// the file says.
TEST_F(CorpusTest, TheOperatorDrawsWhatFaultsHideBehindAndItReadsBack) {
  int full_bursts = 0, start_up = 0, longest = 0, too_long = 0, write_cuts = 0, cycles = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    scenario::BaseFacts facts;
    const ExploreRun run = scenario::RandomOperator(seed, 10 * sim::kSecond, true, &facts);
    ASSERT_EQ(facts.writes.size(), run.steps.size());
    if (seed <= 40) ExpectReadsBack(run, Whole(run));
    int power_ons = 0;
    for (const scenario::ExploreStep& s : run.steps) {
      if (auto* t = std::get_if<scenario::step::Type>(&s.step.action)) {
        std::size_t vs = 0;
        for (std::size_t at = 0; (at = t->bytes.find("v\r", at)) != std::string::npos; at += 2) ++vs;
        full_bursts += t->burst && vs >= 5;
      }
      start_up += s.step.at.has_value();
      if (auto* c = std::get_if<scenario::step::PowerCut>(&s.step.action)) {
        write_cuts += c->when == scenario::step::PowerCut::When::kInWrite;
      }
      power_ons += std::holds_alternative<scenario::step::PowerOn>(s.step.action);
    }
    cycles += power_ons >= 2;
    for (const scenario::DiskFile& f : run.scenario.disk) {
      std::istringstream lines(f.bytes);
      std::string line;
      for (int n = 0; std::getline(lines, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n % 9 == 0) {
          longest += line.size() == 98;
          too_long += line.size() > 98;
        }
      }
    }
  }
  EXPECT_GT(full_bursts, 0);
  EXPECT_GT(start_up, 0);
  EXPECT_GT(longest, 0);
  EXPECT_GT(too_long, 0);
  EXPECT_GT(write_cuts, 0);
  EXPECT_GT(cycles, 0);
}

// A hit count is new once per bucket: 1, 2, 3, 4-7, 8-15, 16-31, 32-127,
// 128 and more.
TEST_F(CorpusTest, ReachCountsEachBucketOfAnEdgeOnce) {
  scenario::Reach reach;
  std::vector<std::uint8_t> run(program_coverage::kEdges, 0);
  const struct {
    std::uint8_t count;
    std::size_t added;
  } cases[] = {{1, 1}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {7, 0}, {8, 1}, {15, 0}, {16, 1},
               {31, 0}, {32, 1}, {127, 0}, {128, 1}, {255, 0}, {0, 0}};
  for (const auto& c : cases) {
    run[12345] = c.count;
    EXPECT_EQ(reach.Add(run), c.added) << int{c.count};
  }
  run[7] = 1;  // another edge, and past the map the kernel's situations
  run.push_back(1);
  EXPECT_EQ(reach.Add(run), 2u);
  EXPECT_EQ(reach.Size(), 10u);
}

// Derived runs keep the start-up steps first and in order, and are plain
// scenarios that read back as drawn.
TEST_F(CorpusTest, DerivedRunsAreScenariosThatReadBack) {
  const std::string folder = Path("corpus");
  scenario::Corpus corpus({folder});
  std::string error;
  std::ostringstream err;
  ASSERT_TRUE(corpus.Load(settings_, ProgramMain, err, &error)) << error;
  // Runs with inputs during start-up, which must stay first.
  for (std::uint64_t seed = 1; corpus.Size() < 6 && seed < 400; ++seed) {
    const ExploreRun run = scenario::RandomOperator(seed, 3 * sim::kSecond, true, nullptr);
    if (run.steps.empty() || !run.steps.front().step.at) continue;
    scenario::Check(run, settings_, ProgramMain, corpus.Watch());
    bool kept = false;
    ASSERT_TRUE(corpus.Offer(run, &kept, &error)) << error;
  }
  ASSERT_GE(corpus.Size(), 2u);
  EXPECT_EQ(Files(folder).size(), corpus.Size());
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    const ExploreRun run = corpus.Derive(seed, 3 * sim::kSecond, true);
    bool after_start_up = false;
    std::optional<sim::Nanos> last;
    for (const scenario::ExploreStep& s : run.steps) {
      EXPECT_FALSE(s.origin);
      if (!s.step.at) {
        after_start_up = true;
        continue;
      }
      EXPECT_FALSE(after_start_up) << s.yaml;
      EXPECT_TRUE(!last || *last <= *s.step.at) << s.yaml;
      last = s.step.at;
    }
    if (seed <= 40) ExpectReadsBack(run, scenario::CorpusYaml(run));
  }
}

// Merging: a second folder's entries come into the first only where they
// add to what it reaches; a file that is no scenario is left out, and left
// where it is.
TEST_F(CorpusTest, MergingTakesOnlyEntriesThatAddAndLosesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build leaves the programs' code uninstrumented";
#endif
  const std::string kept = Path("kept"), other = Path("other");
  fs::create_directories(other);
  const ExploreRun run = scenario::RandomOperator(3, 3 * sim::kSecond, true, nullptr);
  WriteFile("other/a.yaml", scenario::CorpusYaml(run));
  WriteFile("other/b.yaml", scenario::CorpusYaml(run));
  WriteFile("other/c.yaml", "steps: [nonsense: 1]\n");
  // The program's first run in a process takes the ways of its first
  // time; the entries then reach the same.
  scenario::Check(run, settings_, ProgramMain);
  scenario::Corpus corpus({kept, other});
  std::string error;
  std::ostringstream err;
  ASSERT_TRUE(corpus.Load(settings_, ProgramMain, err, &error)) << error;
  EXPECT_EQ(corpus.Size(), 1u);
  EXPECT_THAT(Files(kept), ::testing::SizeIs(1));
  EXPECT_THAT(err.str(), ::testing::HasSubstr("c.yaml"));
  EXPECT_THAT(Files(other), ::testing::SizeIs(3));

  // Loaded again, the first folder's entry stays and nothing is added.
  scenario::Corpus again({kept, other});
  ASSERT_TRUE(again.Load(settings_, ProgramMain, err, &error)) << error;
  EXPECT_EQ(again.Size(), 1u);
  EXPECT_THAT(Files(kept), ::testing::SizeIs(1));

  WriteFile("not-a-folder", "");
  scenario::Corpus bad({Path("not-a-folder")});
  EXPECT_FALSE(bad.Load(settings_, ProgramMain, err, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("not a folder"));
}

}  // namespace
