// The name a mistyped one was likely meant as, for messages that refuse an
// unknown option, step or key and can say "did you mean ...?".
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Edits that make a into b: a character put in, left out, changed, or two
// neighbours swapped (each character touched by one edit at most).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The known name nearest to given, the first of equals, if it is close
// enough to be what was meant: at most 2 edits, and at most a third of
// given's length (1 for the shortest names). None for given itself.
template <class Names>
std::optional<std::string> NearestName(std::string_view given, const Names& known) {
  const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(2, given.size() / 3));
  std::optional<std::string> best;
  std::size_t best_distance = limit + 1;
  for (const auto& name : known) {
    const std::string_view candidate(name);
    const std::size_t d = EditDistance(given, candidate);
    if (d == 0) return std::nullopt;
    if (d < best_distance) {
      best_distance = d;
      best = std::string(candidate);
    }
  }
  return best;
}

}  // namespace host
