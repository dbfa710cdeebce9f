/*
 * Pins down the edit distance between two words and the suggestion made from it for a mistyped
 * name, each by a table of cases.
 */
#include "host/nearest_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

// Swapped neighbours cost one edit, as in "tpye". "abc" to "ca" costs 3, not 2: letters once
// swapped are not edited again.
TEST(EditDistance, CountsEachKindOfEditOnce) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},          {"", "abc", 3},         {"speed", "speed", 0}, {"sped", "speed", 1},
      {"speeds", "speed", 1}, {"spead", "speed", 1}, {"tpye", "type", 1},   {"ab", "ba", 1},
      {"abc", "ca", 3},     {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on which word comes first.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(NearestName, SuggestsOnlyWhatIsClose) {
  const std::vector<std::string> options = {"speed", "stop-at", "scenario", "switches", "signal", "web"};
  struct Case {
    const char* given;
    const char* suggested;  // empty: none
  } cases[] = {
      {"sped", "speed"},       {"scenraio", "scenario"}, {"switch", "switches"}, {"stopat", "stop-at"},
      {"wbe", "web"},          {"we", "web"},            {"frobnicate", ""},     {"spin", ""},
      {"speed", ""},           {"x", ""},                {"sgnl", ""},  // 2 edits in 4 letters: too many
  };
  for (const Case& c : cases) {
    // No suggestion reads as "", which is also what an exact match such as "speed" must give.
    EXPECT_EQ(NearestName(c.given, options).value_or(""), c.suggested) << c.given;
  }
}

}  // namespace
}  // namespace host
