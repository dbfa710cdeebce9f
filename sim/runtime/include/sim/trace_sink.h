// What the kernel tells a recorder as it works: tasks coming and going
// between states, the calls made, the objects' counts and the interrupt
// routines. Added with Kernel::AddTraceSink, beside any others; with none
// added every hook costs one test of a null pointer.
//
// Ids are the kernel's own object addresses, stable for the object's life.
// Names are passed as the program gave them (stored by reference).
#pragma once

#include "sim/task_state.h"

namespace sim {

// Who made a task ready.
struct Waker {
  enum Kind {
    kTask,       // task: the task whose kernel call readied it
    kInterrupt,  // line: the interrupt routine that readied it
    kTick,       // its delay ran out
    kHost,       // a call from outside any task (front end, test)
    kPreempted,  // it was running and a more urgent task took over
  };
  Kind kind = kHost;
  const void* task = nullptr;
  int line = -1;
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;

  virtual void TaskCreated(const void* task, const char* name, int priority) = 0;
  // Base priority set, or lent priority changed.
  virtual void TaskPriority(const void* task, int base, int effective) = 0;
  // by: for kReady only. what: "semaphore", "mailbox" or "delay" for the
  // blocked and delayed states, with the object waited on (null for a delay).
  virtual void TaskStateChanged(const void* task, TaskState state, const Waker& by,
                                const char* what, const void* object,
                                const char* object_name) = 0;

  // A kernel call, as it starts its work; object null if it names none.
  virtual void KernelCall(const char* call, const void* object, const char* object_name,
                          long argument) = 0;

  // count: a counting semaphore's count; a lock's is 1 while free, 0 held.
  virtual void SemaphoreCreated(const void* semaphore, const char* name, int kind,
                                int count) = 0;
  virtual void SemaphoreCount(const void* semaphore, int count) = 0;
  virtual void SemaphoreFreed(const void* semaphore) = 0;
  virtual void MailboxCreated(const void* mailbox, const char* name, unsigned slots) = 0;
  virtual void MailboxFill(const void* mailbox, unsigned fill) = 0;

  virtual void InterruptEnter(int line) = 0;
  virtual void InterruptLeave(int line) = 0;

  // The keyboard driver had no room for a key's byte in its ring.
  virtual void KeyLost(int byte) = 0;
};

}  // namespace sim
