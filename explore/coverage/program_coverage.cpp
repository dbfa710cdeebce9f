#include "explore/program_coverage.h"

#include <cstring>

namespace {

std::uint8_t g_edges[program_coverage::kEdges];
std::uintptr_t g_previous = 0;
bool g_hit = false;

}  // namespace

// Called by the instrumented code at every edge: the edge is the pair of
// this block and the last one, hashed, as AFL does.
extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t here = (pc ^ (pc >> 15)) * 0x9E3779B1u;
  const std::size_t at = ((here >> 8) ^ g_previous) & (program_coverage::kEdges - 1);
  const std::uint8_t count = g_edges[at];
  g_edges[at] = static_cast<std::uint8_t>(count + (count != 255));
  g_previous = (here >> 9);
  g_hit = true;
}

namespace program_coverage {

const std::uint8_t* Edges() { return g_edges; }

void Reset() {
  std::memset(g_edges, 0, sizeof g_edges);
  g_previous = 0;
}

bool Instrumented() { return g_hit; }

}  // namespace program_coverage
