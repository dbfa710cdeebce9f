// Arbitrary bytes as a scenario file: the one pass over the parser's events
// reads them as the whole node tree does (the same scenario, warnings or
// error), and neither crashes, hangs or takes memory without bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scenario/scenario.h"
#include "tree_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const scenario::ParseResult one = scenario::ParseText(text, "fuzz.yaml");
  const scenario::ParseResult tree = scenario_testing::ParseTextByTree(text, "fuzz.yaml");
  const std::string difference = scenario_testing::Difference(one, tree);
  if (!difference.empty()) {
    std::fprintf(stderr, "the readings differ: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
