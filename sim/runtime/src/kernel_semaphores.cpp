// Semaphores, counting ones and locks alike as the program sees them: made,
// signalled, waited on, freed, found and viewed. A lock's own way (owner,
// lent priorities) is in kernel_locks.cpp.
#include "sim/kernel.h"

#include <cstdint>
#include <string>

#include "kernel_inline.h"

namespace sim {

// Signal and Wait handle counting semaphores themselves and pass locks on to Release and Acquire.
// A signal that finds a waiter wakes it and leaves the count alone, so the unit goes straight to
// that task and no other can take it first; tasks therefore wait only while the count is 0.
// Freeing empties a semaphore's slot but keeps the slot in the table, which is why the walks over
// semaphores_ must expect null entries.
Kernel::Semaphore* Kernel::CheckSemaphore(SemaphoreHandle handle,
                                          const char* call) const {
  RequireInit(call);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  if (!s) [[unlikely]]
    Fail(machine_, call, ": bad semaphore handle");
  return s;
}

SemaphoreHandle Kernel::NewSemaphore(int kind, int initial, unsigned flags,
                                     const char* name) {
  SelfCheck check(*this);
  if (stopped_) return nullptr;
  RequireInit("NewSemaphore");
  if (kind != kCountingSemaphore && kind != kResourceSemaphore)
    machine_.Fatal("NewSemaphore: bad kind " + std::to_string(kind));
  // A lock starts free, so only 1 will do; a counting semaphore may start at 0, and its first Wait
  // then blocks unless a signal came before.
  if (kind == kResourceSemaphore ? initial != 1 : initial < 0)
    machine_.Fatal("NewSemaphore: bad initial value " +
                   std::to_string(initial));
  if (flags != 0) machine_.Fatal("NewSemaphore: unknown flags");
  auto s = std::make_unique<Semaphore>();
  s->kind = kind;
  // For a lock this stays 1 for good: Acquire and Release go by the owner instead.
  s->count = initial;
  s->name = name ? name : "";
  // Leads from a blocked task to the lock's owner, so that SetEffectivePriority can pass urgency
  // on along a chain of locks. It stays null for counting semaphores, which lend nothing.
  if (kind == kResourceSemaphore) s->waiters.resource = s.get();
  auto handle = HandleOfSlot<SemaphoreHandle>(semaphores_.size());
  if (trace_) trace_->SemaphoreCreated(s.get(), s->name, kind, initial);
  NoteCall("NewSemaphore", s.get(), s->name, initial);
  semaphores_.push_back(std::move(s));
  return handle;
}

void Kernel::Signal(SemaphoreHandle handle) {
  SelfCheck check(*this);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  if (AnyCallUnusual() || !s) [[unlikely]] {
    if (stopped_) return;
    s = CheckSemaphore(handle, "SignalSemaphore");
    NoteCall("SignalSemaphore", s, s->name, 0);
  } else {
    CountCall("SignalSemaphore", s->name, interrupt_line_);
  }
  if (s->kind == kCountingSemaphore) {
    if (!s->waiters.Empty()) {
      Wake(s->waiters.PopFirst());
    } else {
      // Tested before the increment, as signed overflow is undefined.
      if (s->count == INT32_MAX) [[unlikely]]
        Fail(machine_, "SignalSemaphore: count of \"", s->name,
             "\" overflows");
      ++s->count;
      if (trace_) trace_->SemaphoreCount(s, s->count);
    }
    // In an interrupt routine this only notes the need; LeaveInterrupt takes it up when the
    // outermost routine ends.
    PreemptIfNeeded();
    return;
  }
  Release(s);
}

void Kernel::Wait(SemaphoreHandle handle) {
  SelfCheck check(*this);
  Semaphore* s = SlotOfHandle(semaphores_, handle);
  Task* self = current_;
  if (TaskCallUnusual() || !s || !self) [[unlikely]] {
    if (stopped_) return;
    s = CheckSemaphore(handle, "WaitSemaphore");
    self = RequireTaskContext("WaitSemaphore");
    NoteCall("WaitSemaphore", s, s->name, 0);
  } else {
    CountCall("WaitSemaphore", s->name, -1);
  }
  if (s->kind == kCountingSemaphore) {
    if (s->count > 0) {
      --s->count;
      if (trace_) trace_->SemaphoreCount(s, s->count);
      return;
    }
    // No second look at the count on waking, unlike a mailbox's loop: it is still 0, and the
    // signal's unit is already this task's.
    BlockOn(s->waiters, "semaphore", s->name, s);
    return;
  }
  Acquire(s, self);
}

void Kernel::FreeSemaphore(SemaphoreHandle* handle) {
  SelfCheck check(*this);
  if (stopped_) return;
  if (!handle) machine_.Fatal("FreeSemaphore: no handle variable");
  // A variable cleared by an earlier free holds null, which fails here as a bad handle.
  Semaphore* s = CheckSemaphore(*handle, "FreeSemaphore");
  NoteCall("FreeSemaphore", s, s->name, 0);
  // Each waiter points at the queue inside this object, which is about to go.
  if (!s->waiters.Empty())
    machine_.Fatal(std::string("FreeSemaphore: tasks wait on \"") + s->name +
                   "\"");
  // A held lock may be freed. Its owner must forget it, or RecomputePriority would follow a
  // dangling pointer; with no waiters it lent nothing, so the priority stands.
  if (s->owner) Disown(s->owner, s);
  if (trace_) trace_->SemaphoreFreed(s);
  // Emptied, not erased: erasing would shift the later slots, and their handles would name other
  // semaphores.
  for (auto& slot : semaphores_)
    if (slot.get() == s) slot.reset();
  *handle = nullptr;
}

SemaphoreHandle Kernel::FindSemaphore(const std::string& name) const {
  for (std::size_t i = semaphores_.size(); i-- > 0;)
    if (semaphores_[i] && name == semaphores_[i]->name)
      return HandleOfSlot<SemaphoreHandle>(i);
  return nullptr;
}

std::vector<Kernel::SemaphoreInfo> Kernel::Semaphores() const {
  std::vector<SemaphoreInfo> out;
  for (const auto& s : semaphores_) {
    if (!s) continue;  // freed
    const bool lock = s->kind == kResourceSemaphore;
    // A lock's value comes from its owner, 0 while held and 1 while free, since its count does not
    // move.
    out.push_back({s->name, lock, lock ? (s->owner ? 0 : 1) : s->count,
                   s->owner ? s->owner->name : "", NamesOf(s->waiters.tasks)});
  }
  return out;
}

}  // namespace sim
