// The programs' edge map: each edge their code takes (as GCC's trace-pc
// reports it) counts up its byte, AFL style, until Reset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace program_coverage {

constexpr std::size_t kEdges = std::size_t{1} << 16;
// The map: a byte an edge, its count of hits held at 255.
const std::uint8_t* Edges();
// Reset starts the counting, afresh; Stop ends it. Until Reset, and after
// Stop, an edge costs a call and a test.
void Reset();
void Stop();

}  // namespace program_coverage
