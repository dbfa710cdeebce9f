// The region the program image's allocations come from.
#pragma once

#include <cstddef>

namespace sim {

// Drops everything the program's code allocated: only while no board of
// the program is alive.
void EmptyProgramHeap();
// Whether p came from the region.
bool ProgramHeapHolds(const void* p);
// Frees p, from the region or, through the standard library's delete, from
// the process heap.
void ProgramHeapFree(void* p);
// Bytes handed out from the region since it was last emptied.
std::size_t ProgramHeapInUse();

}  // namespace sim
