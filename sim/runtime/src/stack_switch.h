// The contexts the kernel switches between: each task's, on a guarded stack
// of its own, and the host's, on its thread's stack.
//
// On x86-64 a suspended context is laid out as Boost.Context's fcontext (the
// callee-saved registers and the FPU control words under the return address,
// the context being the stack pointer there), so that Boost starts and
// unwinds the stacks. The switch is our own: it saves the running context
// where it is told before it leaves, so nothing is left to do on the way back
// and a kernel call can end in the switch as a tail call, leaving the resumed
// task's code to go on straight from the jump. (A return there instead would
// miss the processor's prediction at every switch: the debugger puts the
// folded call back on top of a suspended task's stack.) A task's stack starts
// in a frame with no return address, where a backtrace ends. The sanitizer
// build switches through Boost's ucontext fibers, which tell AddressSanitizer
// of every stack change.
#pragma once

#include <cstddef>

#if defined(BOOST_USE_UCONTEXT) || !defined(__x86_64__)
#define BOARDCTL_FIBER_SWITCH 1
#include <boost/context/fiber.hpp>
#else
#include <utility>

#include <boost/context/detail/fcontext.hpp>
#include <boost/context/stack_context.hpp>
#endif

namespace sim {

#ifndef BOARDCTL_FIBER_SWITCH
// Saves the running context in *from and resumes `to`.
extern "C" void boardctl_switch_stack(boost::context::detail::fcontext_t* from,
                                      boost::context::detail::fcontext_t to);
// The bottom frame of every task's stack: it calls the next one with what
// the first switch to it hands over.
extern "C" void boardctl_stack_bottom(boost::context::detail::transfer_t t);
extern "C" [[noreturn, gnu::visibility("hidden")]] void boardctl_run_stack(
    boost::context::detail::transfer_t t);
#endif

class StackContext {
 public:
  // Runs on the new stack when it is first switched to, and returns the
  // context that goes on once it has finished; its stack is freed then.
  using Entry = StackContext& (*)(void* arg);

  StackContext() = default;
  // A stack stopped part way is unwound first: destructors on it run.
  ~StackContext() { Discard(); }
  StackContext(const StackContext&) = delete;
  StackContext& operator=(const StackContext&) = delete;

  // A guarded stack of `size` on which entry(arg) runs once switched to.
  void Start(std::size_t size, const char* name, Entry entry, void* arg);
  // Suspends the running context into this one and resumes `to`; returns
  // when something switches back here.
  void SwitchTo(StackContext& to);
  // Unwinds a suspended stack and frees it; the context is empty after.
  void Discard();

 private:
#ifdef BOARDCTL_FIBER_SWITCH
  static void Adopt(boost::context::fiber&& from);
  boost::context::fiber fiber_;
#else
  using Saved = boost::context::detail::fcontext_t;
  using Transfer = boost::context::detail::transfer_t;
  friend void boardctl_run_stack(Transfer t);
  static Transfer FreeOnTop(Transfer t);

  // Where it resumes; null while it runs and once it has ended. The
  // debugger reads the registers of a suspended task here.
  Saved saved_ = nullptr;
  boost::context::stack_context stack_{};  // sp null: none of its own
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
#endif
};

#ifndef BOARDCTL_FIBER_SWITCH
inline void StackContext::SwitchTo(StackContext& to) {
  boardctl_switch_stack(&saved_, std::exchange(to.saved_, nullptr));
}
#endif

}  // namespace sim
