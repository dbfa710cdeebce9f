#include "sim/program_image.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "program_heap.h"

// Defined by the final link for the sections the program image names, and
// absent (null) where the program was linked without one.
extern "C" {
extern char __start_boardsim_program_data[] __attribute__((weak));
extern char __stop_boardsim_program_data[] __attribute__((weak));
extern char __start_boardsim_program_bss[] __attribute__((weak));
extern char __stop_boardsim_program_bss[] __attribute__((weak));
}

namespace sim {

namespace {

char* g_power_on_data = nullptr;  // the data section as the process found it
std::atomic<int> g_boards{0};

std::size_t Span(const char* start, const char* stop) {
  return start && stop && stop > start ? static_cast<std::size_t>(stop - start) : 0;
}

// Byte by byte through volatile, never memcpy: the sanitizer build puts
// guard zones between instrumented globals, which a checked copy would
// trip over, and a copy the compiler turns into a call would be checked.
__attribute__((no_sanitize("address"))) void CopyUnchecked(char* to, const char* from, std::size_t n) {
  volatile char* out = to;
  const volatile char* in = from;
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
}

__attribute__((no_sanitize("address"))) void ZeroUnchecked(char* to, std::size_t n) {
  volatile char* out = to;
  for (std::size_t i = 0; i < n; ++i) out[i] = 0;
}

// Before main, and so before the program's code can have run: the image
// allows the program no constructors of its own, so its statics are as the
// loader left them.
__attribute__((constructor)) void TakePowerOnImage() {
  const std::size_t n = Span(__start_boardsim_program_data, __stop_boardsim_program_data);
  if (n == 0) return;
  g_power_on_data = static_cast<char*>(std::malloc(n));
  if (!g_power_on_data) std::abort();
  CopyUnchecked(g_power_on_data, __start_boardsim_program_data, n);
}

}  // namespace

ProgramImage ProgramImageOfThisProcess() {
  return {Span(__start_boardsim_program_data, __stop_boardsim_program_data),
          Span(__start_boardsim_program_bss, __stop_boardsim_program_bss)};
}

void RestoreProgramImage() {
  const ProgramImage image = ProgramImageOfThisProcess();
  if (g_power_on_data) CopyUnchecked(__start_boardsim_program_data, g_power_on_data, image.data_bytes);
  if (image.bss_bytes) ZeroUnchecked(__start_boardsim_program_bss, image.bss_bytes);
  // Nothing can point into the program's heap any more.
  EmptyProgramHeap();
}

void NoteBoardBuilt() { ++g_boards; }
void NoteBoardGone() { --g_boards; }

void PowerOnProgram() {
  if (g_boards.load() <= 1) RestoreProgramImage();
}

void ForgetInheritedBoards() { g_boards = 0; }

}  // namespace sim
