// The platform calls of platform/kernel.h, on the kernel of the machine that
// is running now.
#include "platform/kernel.h"

#include "sim/kernel.h"
#include "sim/machine.h"

namespace {
// Fetched on each call and not kept, since the current machine can change between calls.
sim::Kernel& K() { return sim::Machine::Current().Kernel(); }
}  // namespace

void KernelInit(int priority) { K().Init(priority); }
void EnablePreemption() { K().EnablePreemption(); }
void SetTickInterval(unsigned long microseconds) {
  K().SetTickInterval(microseconds);
}
void DelayTicks(unsigned long ticks) { K().DelayTicks(ticks); }
// The new task may already have run when the handle comes back; the handle is null once the kernel
// has stopped.
TaskHandle SpawnTask(TaskFunction entry, int priority, unsigned stackSize,
                     unsigned flags, void* parameter, const char* name) {
  return K().Spawn(entry, priority, stackSize, flags, parameter, name);
}
// The name is more than a label: Kernel::Tasks() recognises a wait for a key by the name
// "keyboard".
SemaphoreHandle NewSemaphore(int kind, int initialValue, unsigned flags,
                             const char* name) {
  return K().NewSemaphore(kind, initialValue, flags, name);
}
void SignalSemaphore(SemaphoreHandle semaphore) { K().Signal(semaphore); }
void WaitSemaphore(SemaphoreHandle semaphore) { K().Wait(semaphore); }
void FreeSemaphore(SemaphoreHandle* semaphore) { K().FreeSemaphore(semaphore); }
MailboxHandle NewMailbox(unsigned slotSize, unsigned slotCount,
                         const char* name) {
  return K().NewMailbox(slotSize, slotCount, name);
}
// No length is passed, so data must cover the slot size given to NewMailbox.
void MailboxPut(MailboxHandle mailbox, const void* data) {
  K().Put(mailbox, data);
}
void MailboxGet(MailboxHandle mailbox, void* buffer) { K().Get(mailbox, buffer); }
