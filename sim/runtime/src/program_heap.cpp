// The heap of the program's own code. The program image sends its
// allocations here: a region that a power-on empties as it puts the
// program's statics back, so that what a board's program allocates and
// never frees (its objects made once in the main routine) goes with the
// board instead of piling up over a process's boards. Memory the region
// cannot hold, and every allocation under the sanitizers or valgrind, is
// the process heap's.
#include "program_heap.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(BOOST_USE_VALGRIND)
#include <valgrind/valgrind.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define BOARDSIM_PROGRAM_HEAP 0
#else
#define BOARDSIM_PROGRAM_HEAP 1
#endif

namespace sim {

namespace {

#if BOARDSIM_PROGRAM_HEAP

constexpr std::size_t kReserved = std::size_t{1} << 32;  // address space only
constexpr std::size_t kAlign = 16;
constexpr std::size_t kClasses = 48;  // the doublings from 8 KiB

struct Block {
  std::size_t size_class;
  std::size_t bytes;  // usable
  Block* next_free;
  std::size_t pad;
};
static_assert(sizeof(Block) % kAlign == 0);

struct Region {
  char* base = nullptr;
  char* end = nullptr;
  char* top = nullptr;
  Block* free[kClasses] = {};  // large blocks freed, by doubling
  bool tried = false;
  std::mutex mutex;
};

Region g_region;

// Small blocks freed, by 16-byte step up to 4 KiB.
Block* g_small[256];

Block** ListOf(std::size_t n, std::size_t* size_class, std::size_t* bytes) {
  if (n <= 4096) {
    *bytes = n == 0 ? kAlign : (n + kAlign - 1) / kAlign * kAlign;
    *size_class = *bytes / kAlign - 1;
    return &g_small[*size_class];
  }
  std::size_t c = 0, size = 8192;
  while (size < n && c + 1 < kClasses) size <<= 1, ++c;
  if (size < n) return nullptr;
  *size_class = c;
  *bytes = size;
  return &g_region.free[c];
}

bool Usable() {
  if (!g_region.tried) {
    g_region.tried = true;
#if defined(BOOST_USE_VALGRIND)
    if (RUNNING_ON_VALGRIND) return false;
#endif
    void* p = ::mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      g_region.base = g_region.top = static_cast<char*>(p);
      g_region.end = g_region.base + kReserved;
    }
  }
  return g_region.base != nullptr;
}

void* Take(std::size_t n) {
  std::lock_guard lock(g_region.mutex);
  if (!Usable()) return nullptr;
  std::size_t c = 0, bytes = 0;
  Block** list = ListOf(n, &c, &bytes);
  if (!list) return nullptr;
  Block* b = *list;
  if (b) {
    *list = b->next_free;
  } else {
    if (static_cast<std::size_t>(g_region.end - g_region.top) < sizeof(Block) + bytes) return nullptr;
    b = reinterpret_cast<Block*>(g_region.top);
    g_region.top += sizeof(Block) + bytes;
    b->size_class = c;
    b->bytes = bytes;
  }
  b->next_free = nullptr;
  return b + 1;
}

bool Holds(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return at - reinterpret_cast<std::uintptr_t>(g_region.base) < kReserved && g_region.base;
}

void Give(void* p) {
  std::lock_guard lock(g_region.mutex);
  Block* b = static_cast<Block*>(p) - 1;
  Block** list = b->bytes <= 4096 ? &g_small[b->size_class] : &g_region.free[b->size_class];
  b->next_free = *list;
  *list = b;
}

// The process heap's own delete, for what the region does not hold.
void RealDelete(void* p) {
  using Delete = void (*)(void*);
  static const Delete real = reinterpret_cast<Delete>(::dlsym(RTLD_NEXT, "_ZdlPv"));
  if (real) {
    real(p);
  } else {
    std::free(p);
  }
}

#endif

}  // namespace

bool ProgramHeapHolds(const void* p) {
#if BOARDSIM_PROGRAM_HEAP
  return Holds(p);
#else
  (void)p;
  return false;
#endif
}

void ProgramHeapFree(void* p) {
#if BOARDSIM_PROGRAM_HEAP
  if (p && Holds(p)) return Give(p);
  RealDelete(p);
#else
  ::operator delete(p);
#endif
}

void EmptyProgramHeap() {
#if BOARDSIM_PROGRAM_HEAP
  std::lock_guard lock(g_region.mutex);
  if (!g_region.base) return;
  g_region.top = g_region.base;
  std::memset(g_region.free, 0, sizeof g_region.free);
  std::memset(g_small, 0, sizeof g_small);
#endif
}

std::size_t ProgramHeapInUse() {
#if BOARDSIM_PROGRAM_HEAP
  std::lock_guard lock(g_region.mutex);
  return static_cast<std::size_t>(g_region.top - g_region.base);
#else
  return 0;
#endif
}

}  // namespace sim

// What the image's objects call in place of new, delete and the C heap.
extern "C" {

void* boardsim_program_malloc(std::size_t n) {
#if BOARDSIM_PROGRAM_HEAP
  if (void* p = sim::Take(n)) return p;
#endif
  return std::malloc(n);
}

void boardsim_program_free(void* p) {
  if (!p) return;
#if BOARDSIM_PROGRAM_HEAP
  if (sim::Holds(p)) return sim::Give(p);
#endif
  std::free(p);
}

void* boardsim_program_calloc(std::size_t count, std::size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = boardsim_program_malloc(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void* boardsim_program_realloc(void* p, std::size_t n) {
#if BOARDSIM_PROGRAM_HEAP
  if (p && sim::Holds(p)) {
    const std::size_t had = (static_cast<sim::Block*>(p) - 1)->bytes;
    if (n <= had) return p;
    void* moved = boardsim_program_malloc(n);
    if (!moved) return nullptr;
    std::memcpy(moved, p, had);
    sim::Give(p);
    return moved;
  }
#endif
  return std::realloc(p, n);
}

void* boardsim_program_new(std::size_t n) {
#if BOARDSIM_PROGRAM_HEAP
  if (void* p = sim::Take(n)) return p;
#endif
  return ::operator new(n);
}

void* boardsim_program_new_nothrow(std::size_t n, const std::nothrow_t&) noexcept {
#if BOARDSIM_PROGRAM_HEAP
  if (void* p = sim::Take(n)) return p;
#endif
  return ::operator new(n, std::nothrow);
}

void boardsim_program_delete(void* p) noexcept {
  if (!p) return;
#if BOARDSIM_PROGRAM_HEAP
  if (sim::Holds(p)) return sim::Give(p);
#endif
  ::operator delete(p);
}

void boardsim_program_delete_sized(void* p, std::size_t) noexcept { boardsim_program_delete(p); }

void boardsim_program_delete_nothrow(void* p, const std::nothrow_t&) noexcept { boardsim_program_delete(p); }

// The array forms, each a name of its own for the image's renaming.
void* boardsim_program_new_array(std::size_t n) { return boardsim_program_new(n); }
void* boardsim_program_new_array_nothrow(std::size_t n, const std::nothrow_t& t) noexcept {
  return boardsim_program_new_nothrow(n, t);
}
void boardsim_program_delete_array(void* p) noexcept { boardsim_program_delete(p); }
void boardsim_program_delete_array_sized(void* p, std::size_t) noexcept { boardsim_program_delete(p); }
void boardsim_program_delete_array_nothrow(void* p, const std::nothrow_t&) noexcept { boardsim_program_delete(p); }

}  // extern "C"
