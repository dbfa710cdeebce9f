// The program's heap: what a board's program never frees goes when the
// heap is emptied at the next lone power-on, and the process's delete can
// free either heap's blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "program_heap.h"

extern "C" {
void* boardsim_program_new(std::size_t n);
void boardsim_program_delete(void* p) noexcept;
void* boardsim_program_malloc(std::size_t n);
void* boardsim_program_calloc(std::size_t count, std::size_t size);
void* boardsim_program_realloc(void* p, std::size_t n);
void boardsim_program_free(void* p);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRegion = false;  // the sanitizers keep the process heap
#else
constexpr bool kRegion = true;
#endif

// What a board's program leaves behind: blocks of many sizes, some freed.
std::vector<void*> Leave() {
  std::vector<void*> kept;
  for (std::size_t n : {0, 1, 16, 17, 100, 4096, 4097, 9000, 70000}) {
    void* p = boardsim_program_new(n);
    std::memset(p, 0xAB, n);
    kept.push_back(p);
    boardsim_program_delete(boardsim_program_new(n + 8));
  }
  return kept;
}

TEST(ProgramHeap, WhatABoardLeftGoesWhenTheHeapIsEmptied) {
  if (!kRegion) GTEST_SKIP();
  sim::EmptyProgramHeap();
  const std::vector<void*> first = Leave();
  for (void* p : first) EXPECT_TRUE(sim::ProgramHeapHolds(p));
  const std::size_t used = sim::ProgramHeapInUse();
  EXPECT_GT(used, 0u);
  sim::EmptyProgramHeap();
  EXPECT_EQ(sim::ProgramHeapInUse(), 0u);
  // The next board's blocks are the same memory: boards in a row leave
  // the heap as large as one board made it.
  EXPECT_EQ(Leave(), first);
  EXPECT_EQ(sim::ProgramHeapInUse(), used);
  sim::EmptyProgramHeap();
}

TEST(ProgramHeap, FreedBlocksAreReusedAndTheCHeapKeepsItsContents) {
  sim::EmptyProgramHeap();
  void* a = boardsim_program_malloc(40);
  boardsim_program_free(a);
  void* b = boardsim_program_malloc(33);  // the same 48-byte step
  if (kRegion) {
    EXPECT_EQ(b, a);
  }
  auto* zeroed = static_cast<unsigned char*>(boardsim_program_calloc(300, 3));
  for (int i = 0; i < 900; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  for (int i = 0; i < 900; ++i) zeroed[i] = static_cast<unsigned char>(i);
  auto* grown = static_cast<unsigned char*>(boardsim_program_realloc(zeroed, 20000));
  for (int i = 0; i < 900; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i)) << i;
  EXPECT_EQ(boardsim_program_calloc(SIZE_MAX / 2, 4), nullptr);
  boardsim_program_free(grown);
  boardsim_program_free(b);
  boardsim_program_free(nullptr);
  // The process's own blocks pass through to its delete.
  void* theirs = ::operator new(64);
  EXPECT_FALSE(sim::ProgramHeapHolds(theirs));
  sim::ProgramHeapFree(theirs);
  sim::EmptyProgramHeap();
}

}  // namespace
