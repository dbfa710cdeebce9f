// The one pass over the parser's events against the whole node tree read at
// the end: the same scenario, warnings and error, faults in the same order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/parser.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reader.h"
#include "scenario/scenario.h"
#include "tree_reader.h"

namespace {

using scenario_testing::Difference;
using scenario_testing::ParseTextByTree;

std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(OnePass, ReadsEveryShippedScenarioAsTheTreeDoes) {
  int files = 0;
  for (const char* folder : {"scenarios", "reliability/scenarios"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(BOARDCTL_SOURCE_DIR) / folder)) {
      if (entry.path().extension() != ".yaml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // signal-file steps are found beside the file.
      const std::string file = entry.path().string();
      const scenario::ParseResult one = scenario::ParseText(text.str(), file);
      EXPECT_EQ(Difference(one, ParseTextByTree(text.str(), file)), "") << file;
      EXPECT_TRUE(one.scenario) << one.error;
      ++files;
    }
  }
  EXPECT_GT(files, 40);
}

// Each text read both ways; what it should give is in the comment, the
// check is that the two agree.
TEST(OnePass, AgreesWithTheTreeOnFragments) {
  const std::string cases[] = {
      // Empty files, and roots that are not maps.
      "", "# nothing\n", "~\n", "just text\n", "- wait: 1s\n", "---\n---\n",
      // A second document, after a fault of a step; an empty second one.
      "steps:\n  - bogus: 1\n---\nsteps: []\n", "steps: []\n---\n", "steps: []\n--- x\n",
      // A fault of a step, then a YAML fault, an unknown key, a step out of order further on.
      "steps:\n  - wait: nope\n  - wait: [1s\n", "steps:\n  - wait: nope\nbogus: 1\n",
      "steps:\n  - wait: 1s\n  - {wait: 1s, at: 1ms}\n  - wait: nope\n",
      "steps:\n  - wait: nope\nboard: {switches: 2}\n", "board: {switches: 2}\nsteps:\n  - wait: nope\n",
      // Steps given twice, first not a list; a quoted key; steps missing; steps not a list.
      "steps: 1\nsteps: [{wait: 1s}]\n", "steps: []\nsteps: [{wait: x}]\n", "'steps': [{wait: 1s}]\n",
      "name: x\n", "steps: {wait: 1s}\n", "steps:\n",
      // The order checks, on the line of each step's node, a flow map over lines too.
      "steps:\n  - wait: 1s\n  - {\n     wait: 1s,\n     at: 1ms}\n",
      "steps:\n  - {wait: 1s, at: 2ms}\n  - {wait: 1s, at: 1ms}\n",
      "steps:\n  - mark: a\n  - mark: a\n", "steps:\n  - expect-output: {title: T, text: x, since: a}\n",
      "steps:\n  - mark: a\n  - expect-output: {title: T, text: x, since: a}\n",
      // Aliases: a step, a value, a list of steps, a key, the steps list itself.
      "steps:\n  - &s {type: \"a\"}\n  - *s\n  - type: &t l\\r\n  - type: *t\n",
      "steps:\n  - &s {wait: 1s, at: 1ms}\n  - wait: 1s\n  - *s\n",
      "disk:\n  a: {records: &r [x, y]}\nsteps: *r\n",
      "disk:\n  a: {records: &r [{wait: 1s}]}\nsteps: *r\n",
      "name: &n steps\n*n : [{wait: 1s}]\n",
      "steps: &all [{wait: 1s}]\nname: *all\n", "steps: &all [{wait: 1s}]\nbogus: *all\n",
      "board: &b {switches: \"10000000\"}\nsteps:\n  - expect-window: *b\n",
      "steps:\n  - set-switch: {n: &n 3, on: true}\n  - expect-screen: {row: *n, col: 0, text: a}\n",
      // Warnings, kept only when the file reads.
      "steps:\n  - type: l\\r\n  - type: \"l\\r\"\n", "steps:\n  - type: l\\r\n  - wait: x\n",
      // Nulls and explicit tags.
      "steps:\n  - power-cut:\n  - power-on: ~\n  - trace-start: !!null\n  - type: !!str l\\r\n",
      "steps:\n  - trace-stop: x\n",
      // The header, with the steps before and after it.
      "steps: [{wait: 1s}]\nname: n\nversion: 2\n", "version: 1\nauthor: me\nname: [x]\nsteps: []\n",
      "disk:\n  a: {text: x}\n  a: {text: y}\nsteps: []\n",
      "disk:\n  logfil.txt: {records: [a, {text: b, stamp: \"2003-10-27 14:05:09\"}]}\nsteps: []\n",
      // Bounds and YAML faults.
      "steps: " + std::string(65, '[') + std::string(65, ']') + "\n", "a: &a [*a]\nsteps: []\n",
      "steps: [*nope]\n", "steps:\n  - wait: 1s\n - wait: 2s\n", "steps: [{wait: 1s}\n",
      "a: &a [" + Repeated("x, ", 999) + "x]\nsteps: [" + Repeated("*a, ", 299) + "*a]\n",
  };
  for (const std::string& yaml : cases) {
    const scenario::ParseResult one = scenario::ParseText(yaml, "t.yaml");
    EXPECT_EQ(Difference(one, ParseTextByTree(yaml, "t.yaml")), "") << yaml;
  }
}

// An alias shares the node it names, and a fault in it is on that node's
// line.
TEST(OnePass, AFaultThroughAnAliasIsOnTheAnchorsLine) {
  const scenario::ParseResult parsed = scenario::ParseText(
      "board: {switches: &w \"10000000\"}\nsteps:\n  - wait: 1s\n  - wait: *w\n", "t.yaml");
  EXPECT_THAT(parsed.error, ::testing::StartsWith("t.yaml:1: wait: \"10000000\" is not a duration"));
}

// Past the bounds of nodes with no alias at all: counted on the events
// alone, for the whole file and for its size.
TEST(OnePass, BoundsCountEveryNode) {
  const YAML::Mark mark = YAML::Mark::null_mark();
  const std::string tag = "?", text = "x";
  const struct {
    std::size_t bytes, nodes;
    const char* error;
  } cases[] = {
      {scenario::reading::kMaxNodes, scenario::reading::kMaxNodes,
       "the file has more than 16000000 nodes, each alias counted in full"},
      {100, 100 + scenario::reading::kSpareNodes, "the parser gives more nodes than the file has bytes; is it YAML?"},
  };
  for (const auto& c : cases) {
    scenario::reading::Bounds bounds(c.bytes);
    bounds.OnSequenceStart(mark, tag, 0, YAML::EmitterStyle::Flow);
    for (std::size_t i = 1; i < c.nodes; ++i) bounds.OnScalar(mark, tag, 0, text);
    try {
      bounds.OnNull(mark, 0);
      ADD_FAILURE() << "no fault past the bound: " << c.error;
    } catch (const scenario::InvalidYaml& e) {
      EXPECT_EQ(e.message, c.error);
    }
  }
}

}  // namespace
