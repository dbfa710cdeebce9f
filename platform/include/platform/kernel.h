// Real-time multitasking kernel: tasks, priorities, timer tick, semaphores,
// mailboxes. No call returns an error; misuse is fatal and names the task.
#pragma once

struct KernelTask;
struct KernelSemaphore;
struct KernelMailbox;

using TaskHandle = KernelTask*;
using SemaphoreHandle = KernelSemaphore*;
using MailboxHandle = KernelMailbox*;

using TaskFunction = void (*)(void* parameter);

// Semaphore kinds.
constexpr int kCountingSemaphore = 0;
constexpr int kResourceSemaphore = 1;

// The calling routine becomes the main task with this priority (1 to 64).
void KernelInit(int priority);
void EnablePreemption();
// Returns after the first tick of the new interval.
void SetTickInterval(unsigned long microseconds);
// Sleeps until n ticks have passed; the first may be partial.
void DelayTicks(unsigned long ticks);

// stackSize 0: 16384 bytes. flags 0: ready at once. The name is kept by
// reference and must outlive the task.
TaskHandle SpawnTask(TaskFunction entry, int priority, unsigned stackSize,
                     unsigned flags, void* parameter, const char* name);

// flags 0: always a new semaphore. The name is kept by reference.
SemaphoreHandle NewSemaphore(int kind, int initialValue, unsigned flags,
                             const char* name);
// Allowed in an interrupt routine.
void SignalSemaphore(SemaphoreHandle semaphore);
void WaitSemaphore(SemaphoreHandle semaphore);
// Deletes the semaphore and sets *semaphore to null.
void FreeSemaphore(SemaphoreHandle* semaphore);

MailboxHandle NewMailbox(unsigned slotSize, unsigned slotCount,
                         const char* name);
// One slot each; put blocks while full, get while empty.
void MailboxPut(MailboxHandle mailbox, const void* data);
void MailboxGet(MailboxHandle mailbox, void* buffer);
