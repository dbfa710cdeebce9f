#include "stack_switch.h"

#include "stacks.h"

namespace sim {

#ifdef BOARDCTL_FIBER_SWITCH

namespace ctx = boost::context;

namespace {
// Set by the context that switches away, read by the one it resumes.
thread_local ctx::fiber* t_save_to = nullptr;
}  // namespace

void StackContext::Adopt(ctx::fiber&& from) {
  if (from) *t_save_to = std::move(from);
}

void StackContext::Start(std::size_t size, const char* name, Entry entry,
                         void* arg) {
  fiber_ = ctx::fiber(std::allocator_arg, GuardedStack(size, name),
                      [entry, arg](ctx::fiber&& creator) {
                        Adopt(std::move(creator).resume());
                        return std::move(entry(arg).fiber_);
                      });
  // It parks at once: a stack discarded before its first switch then
  // unwinds from there, and the entry never runs.
  fiber_ = std::move(fiber_).resume();
}

void StackContext::SwitchTo(StackContext& to) {
  t_save_to = &fiber_;
  Adopt(std::move(to.fiber_).resume());
}

void StackContext::Discard() { fiber_ = ctx::fiber{}; }

#else

namespace fc = boost::context::detail;

// The switch saves and restores as jump_fcontext does (the layout the
// debugger reads). The resumed context may have been left by a jump or an
// ontop call of Boost's, which hand a result over in rax and rdx: none of
// ours reads one. Then the bottom frame of a task's stack. Both in a section
// of their own, which no line of the file's debug information covers.
asm(R"(
        .pushsection .text.boardctl_stack, "ax", @progbits
        .globl  boardctl_switch_stack
        .hidden boardctl_switch_stack
        .type   boardctl_switch_stack, @function
        .p2align 4
boardctl_switch_stack:
        leaq    -0x38(%rsp), %rsp
        stmxcsr (%rsp)
        fnstcw  0x4(%rsp)
        movq    %r12, 0x8(%rsp)
        movq    %r13, 0x10(%rsp)
        movq    %r14, 0x18(%rsp)
        movq    %r15, 0x20(%rsp)
        movq    %rbx, 0x28(%rsp)
        movq    %rbp, 0x30(%rsp)
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        movq    0x38(%rsp), %r8
        ldmxcsr (%rsp)
        fldcw   0x4(%rsp)
        movq    0x8(%rsp), %r12
        movq    0x10(%rsp), %r13
        movq    0x18(%rsp), %r14
        movq    0x20(%rsp), %r15
        movq    0x28(%rsp), %rbx
        movq    0x30(%rsp), %rbp
        leaq    0x40(%rsp), %rsp
        jmpq    *%r8
        .size   boardctl_switch_stack, .-boardctl_switch_stack

        .globl  boardctl_stack_bottom
        .hidden boardctl_stack_bottom
        .type   boardctl_stack_bottom, @function
        .p2align 4
boardctl_stack_bottom:
        .cfi_startproc
        .cfi_undefined rip
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        call    boardctl_run_stack
        ud2
        .cfi_endproc
        .size   boardctl_stack_bottom, .-boardctl_stack_bottom
        .popsection
)");

namespace {
// Thrown on a suspended stack to unwind it; carries the context to go back
// to once it has.
struct Unwind {
  fc::fcontext_t back;
};

fc::transfer_t ThrowUnwind(fc::transfer_t t) { throw Unwind{t.fctx}; }
}  // namespace

void StackContext::Start(std::size_t size, const char* name, Entry entry,
                         void* arg) {
  entry_ = entry;
  arg_ = arg;
  stack_ = GuardedStack(size, name).allocate();
  const fc::fcontext_t fresh =
      fc::make_fcontext(stack_.sp, stack_.size, boardctl_stack_bottom);
  // It parks at once, so that the first switch finds a context like any.
  saved_ = fc::jump_fcontext(fresh, this).fctx;
}

// Called by the bottom frame, whose return address is undefined: a
// debugger's backtrace ends there rather than in what lies past the stack.
void boardctl_run_stack(fc::transfer_t t) {
  auto* self = static_cast<StackContext*>(t.data);
  fc::fcontext_t next;
  try {
    // The first switch here has saved the context it left.
    fc::jump_fcontext(t.fctx, nullptr);
    next = std::exchange(self->entry_(self->arg_).saved_, nullptr);
  } catch (const Unwind& unwind) {
    next = unwind.back;
  }
  // Out of the handler before leaving: the stack goes with the handler's
  // exception otherwise.
  fc::ontop_fcontext(next, self, StackContext::FreeOnTop);
  __builtin_unreachable();
}

// On the next context's stack, as the finished one is gone for good.
StackContext::Transfer StackContext::FreeOnTop(Transfer t) {
  auto* self = static_cast<StackContext*>(t.data);
  GuardedStack::Free(self->stack_);
  self->stack_ = {};
  return {nullptr, nullptr};
}

void StackContext::Discard() {
  // A running context's stack cannot go from under it; a finished one's has
  // gone already. Unwound, the stack is freed on the way back here.
  if (stack_.sp && saved_)
    fc::ontop_fcontext(std::exchange(saved_, nullptr), nullptr, ThrowUnwind);
}

#endif

}  // namespace sim
