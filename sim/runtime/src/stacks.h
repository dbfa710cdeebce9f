// Task stacks with a guard page below each, so that a task running off its
// stack stops the program with the task's name instead of corrupting memory.
#pragma once

#include <cstddef>

#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_context.hpp>

namespace sim {

class GuardedStack {
 public:
  GuardedStack(std::size_t size, const char* task_name)
      : inner_(size), inner_size_(size), name_(task_name) {}
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sctx) noexcept { Free(sctx); }
  // Any stack allocate gave, whatever its size.
  static void Free(boost::context::stack_context& sctx) noexcept;

 private:
  boost::context::protected_fixedsize_stack inner_;
  std::size_t inner_size_;
  const char* name_;
};

// Reports a fault in a guard page as a fatal stack overflow of its task:
// the handler for the process, its stack for the calling thread. Idempotent.
void InstallStackGuardHandler();

}  // namespace sim
