// Linked into every program built as an image, and only there: the rest of
// the process may free what the program's code allocated (a string the
// standard library's own code grows or drops), so every delete asks the
// program's heap first.
#include <cstddef>
#include <new>

#include "../src/program_heap.h"

#if !defined(__SANITIZE_ADDRESS__)
void operator delete(void* p) noexcept { sim::ProgramHeapFree(p); }
void operator delete(void* p, std::size_t) noexcept { sim::ProgramHeapFree(p); }
void operator delete[](void* p) noexcept { sim::ProgramHeapFree(p); }
void operator delete[](void* p, std::size_t) noexcept { sim::ProgramHeapFree(p); }
#endif
