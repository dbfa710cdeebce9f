#include "explore/program_coverage.h"

#include <cstring>

namespace {

std::uint8_t g_edges[program_coverage::kEdges];
std::uintptr_t g_previous = 0;
bool g_counting = false;

}  // namespace

// Called by the instrumented code at every edge: the edge is the pair of
// this block and the last one, as AFL makes it. As little work as can be:
// it runs at every block of the programs.
extern "C" void __sanitizer_cov_trace_pc() {
  if (!g_counting) [[likely]]
    return;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& count = g_edges[(here ^ g_previous) & (program_coverage::kEdges - 1)];
  count = static_cast<std::uint8_t>(count + 1 + (count == 255 ? -1 : 0));
  g_previous = here >> 1;
}

namespace program_coverage {

const std::uint8_t* Edges() { return g_edges; }

void Reset() {
  g_counting = true;
  std::memset(g_edges, 0, sizeof g_edges);
  g_previous = 0;
}

void Stop() { g_counting = false; }

}  // namespace program_coverage
