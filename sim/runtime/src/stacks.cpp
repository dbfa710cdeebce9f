#include "stacks.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/context/stack_traits.hpp>

#include "sim/host_hooks.h"

namespace sim {

namespace {

// Read from the signal handler, so a fixed table and no allocation. One per
// host thread: a machine's tasks run on the thread that made it, and the
// fault is taken there.
struct GuardRange {
  std::uintptr_t low = 0, high = 0;
  const char* name = nullptr;
};
constexpr int kMaxStacks = 1024;
thread_local GuardRange g_guards[kMaxStacks];
void (*g_restore)() = nullptr;

void WriteAll(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[maybe_unused]] void OnSegv(int sig, siginfo_t* info, void*) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const GuardRange& g : g_guards) {
    if (g.name && addr >= g.low && addr < g.high) {
      if (g_restore) g_restore();
      WriteAll("\r\nFatal error in task \"");
      WriteAll(g.name);
      WriteAll("\": stack overflow\r\n");
      ::_exit(1);
    }
  }
  // Not a task's guard page: die of the fault as usual, terminal restored.
  if (g_restore) g_restore();
  ::signal(sig, SIG_DFL);
}

// Stacks of ended tasks, kept for the next board on this thread: mapping
// and unmapping them, guard page and all, is much of what a short run costs.
// A sanitizer's own bookkeeping of a stack wants a fresh one.
#ifndef BOARDCTL_SANITIZED
constexpr std::size_t kKeptStacks = 16;
#else
constexpr std::size_t kKeptStacks = 0;
#endif
struct KeptStacks {
  boost::context::stack_context stacks[kKeptStacks + 1];
  std::size_t count = 0;
  // The size each size asked for comes to once mapped, guard page and all.
  struct Mapped {
    std::size_t asked = 0, mapped = 0;
  } sizes[4];
  ~KeptStacks() {
    for (std::size_t i = 0; i < count; ++i) boost::context::protected_fixedsize_stack{}.deallocate(stacks[i]);
  }
};
thread_local KeptStacks g_kept;

}  // namespace

boost::context::stack_context GuardedStack::allocate() {
  boost::context::stack_context sctx{};
  std::size_t mapped = 0;
  for (const KeptStacks::Mapped& m : g_kept.sizes) {
    if (m.asked == inner_size_) mapped = m.mapped;
  }
  for (std::size_t i = g_kept.count; mapped && i-- > 0;) {
    if (g_kept.stacks[i].size == mapped) {
      sctx = g_kept.stacks[i];
      g_kept.stacks[i] = g_kept.stacks[--g_kept.count];
      break;
    }
  }
  if (!sctx.sp) {
    sctx = inner_.allocate();
    if (!mapped) {
      for (KeptStacks::Mapped& m : g_kept.sizes) {
        if (m.asked == 0) {
          m = {inner_size_, sctx.size};
          break;
        }
      }
    }
  }
  // protected_fixedsize_stack puts one inaccessible page at the bottom.
  const auto top = reinterpret_cast<std::uintptr_t>(sctx.sp);
  const std::uintptr_t low = top - sctx.size;
  for (GuardRange& g : g_guards) {
    if (!g.name) {
      g = GuardRange{low, low + boost::context::stack_traits::page_size(), name_};
      break;
    }
  }
  return sctx;
}

void GuardedStack::Free(boost::context::stack_context& sctx) noexcept {
  const std::uintptr_t low = reinterpret_cast<std::uintptr_t>(sctx.sp) - sctx.size;
  // A stack has one entry: the rest of the table need not be read.
  for (GuardRange& g : g_guards) {
    if (g.name && g.low == low) {
      g = GuardRange{};
      break;
    }
  }
  if (g_kept.count < kKeptStacks) {
    g_kept.stacks[g_kept.count++] = sctx;
    return;
  }
  // The allocator's size goes unused as it frees.
  boost::context::protected_fixedsize_stack{}.deallocate(sctx);
}

#ifndef BOARDCTL_SANITIZED  // AddressSanitizer reports overflows itself
namespace {

// The handler runs on a stack of its own, as the faulting one is used up.
// The alternate stack is the thread's; it is taken down before it goes.
class AltStack {
 public:
  AltStack() : memory_(new char[kSize]) {
    stack_t ss{};
    ss.ss_sp = memory_.get();
    ss.ss_size = kSize;
    ::sigaltstack(&ss, nullptr);
  }
  ~AltStack() {
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
  }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

}  // namespace
#endif

void InstallStackGuardHandler() {
#ifndef BOARDCTL_SANITIZED
  thread_local AltStack alt_stack;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction sa{};
    sa.sa_sigaction = OnSegv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
  });
#endif
}

void SetEmergencyRestore(void (*restore)()) { g_restore = restore; }
void EmergencyRestore() {
  if (g_restore) g_restore();
}

}  // namespace sim
