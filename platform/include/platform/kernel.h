/// @file
/// Real-time multitasking kernel: tasks, priorities, timer tick, semaphores,
/// mailboxes.
///
/// No call returns an error: misuse is fatal. A fatal error ends the run at
/// once with exit code 1, and the screen says "Fatal error in CONTEXT:
/// MESSAGE" and "Program terminated, exit code: 1", CONTEXT being the main
/// routine, the main task, `task "NAME"` or the interrupt routine of IRQ n.
///
/// Priorities go from 1 to 64, the higher the more urgent. The most urgent
/// ready task runs; among tasks of one priority, the one ready longest. A
/// running task keeps the CPU until it blocks, ends or readies a more urgent
/// task: there is no time slicing. Tasks waiting on one semaphore or mailbox
/// are woken most urgent first, then in the order they came.
///
/// Every call but KernelInit is fatal before KernelInit ("CALL before
/// KernelInit"). The calls marked "from a task" are fatal in an interrupt
/// routine ("CALL in an interrupt routine").
#pragma once

struct KernelTask;
struct KernelSemaphore;
struct KernelMailbox;

using TaskHandle = KernelTask*;
using SemaphoreHandle = KernelSemaphore*;
using MailboxHandle = KernelMailbox*;

/// A task's code; the task ends when it returns.
using TaskFunction = void (*)(void* parameter);

/// A semaphore that counts signals: WaitSemaphore takes one or blocks.
constexpr int kCountingSemaphore = 0;
/// A lock: taken by WaitSemaphore, released by SignalSemaphore from the task
/// that holds it. While a more urgent task waits for it, its holder runs at
/// that task's priority.
constexpr int kResourceSemaphore = 1;

/// The calling routine becomes the main task with this priority.
///
/// Fatal: a second call ("KernelInit called twice"), a call from any task
/// but the main routine, a priority outside 1 to 64.
void KernelInit(int priority);

/// From now on, an interrupt routine that readies a task more urgent than
/// the one it interrupted switches to it as the routine returns; before, the
/// woken task waits until the interrupted one blocks. Never blocks.
void EnablePreemption();

/// Sets the tick to this many microseconds, counted from now, and returns
/// after the first tick of the new interval: it blocks the caller that long.
/// Until the first call the tick is the PC timer's power-on 54.9 ms.
///
/// From a task. Fatal: an interval of 0.
void SetTickInterval(unsigned long microseconds);

/// Blocks the calling task until n ticks have passed. Ticks fall on fixed
/// instants, so the first may be partial: DelayTicks(1) can end at once on
/// the next tick. 0 returns at once.
///
/// From a task.
void DelayTicks(unsigned long ticks);

/// Makes a task running entry(parameter) at this priority, ready at once; it
/// runs before the caller returns if it is more urgent than the caller.
/// stackSize 0: 16384 bytes. The name is kept by reference and must outlive
/// the task (the task tables, traces and gdb show it).
///
/// From a task. Fatal: a priority outside 1 to 64, a null entry, flags other
/// than 0.
TaskHandle SpawnTask(TaskFunction entry, int priority, unsigned stackSize,
                     unsigned flags, void* parameter, const char* name);

/// A new semaphore of this kind: a counting one starting at initialValue, or
/// a lock, which starts free. The name is kept by reference. Never blocks.
///
/// Fatal: a kind other than the two, a negative initial value, a lock whose
/// initial value is not 1, flags other than 0.
SemaphoreHandle NewSemaphore(int kind, int initialValue, unsigned flags,
                             const char* name);

/// A counting semaphore: wakes the first waiter, or else counts the signal.
/// Allowed in an interrupt routine. A lock: releases it, to its first waiter
/// if there is one. Never blocks; switches to a woken task that is more
/// urgent than the caller.
///
/// Fatal: a handle that is not a live semaphore's ("bad semaphore handle"),
/// a count past 2147483647, a lock released by a task that does not hold it
/// or from an interrupt routine.
void SignalSemaphore(SemaphoreHandle semaphore);

/// A counting semaphore: takes one signal, blocking while there is none. A
/// lock: takes it, blocking while another task holds it.
///
/// From a task. Fatal: a bad handle, a lock awaited again by the task that
/// holds it.
void WaitSemaphore(SemaphoreHandle semaphore);

/// Deletes the semaphore and sets *semaphore to null; a lock that is held is
/// released with it. The handle stays bad for good: a later call with a
/// copy of it is fatal. Never blocks.
///
/// Fatal: a null pointer, a bad handle, a semaphore that tasks wait on.
void FreeSemaphore(SemaphoreHandle* semaphore);

/// A new mailbox of slotCount messages of slotSize bytes each. The name is
/// kept by reference. Mailboxes are never freed. Never blocks.
///
/// Fatal: a slot size or slot count of 0.
MailboxHandle NewMailbox(unsigned slotSize, unsigned slotCount,
                         const char* name);

/// Copies slotSize bytes from data into the next slot, blocking the caller
/// while every slot is full, and wakes the first getter. Allowed in an
/// interrupt routine while a slot is free.
///
/// Fatal: a handle that is not a mailbox's ("bad mailbox handle"), a full
/// mailbox in an interrupt routine.
void MailboxPut(MailboxHandle mailbox, const void* data);

/// Copies the oldest message's slotSize bytes into buffer, blocking while
/// the mailbox is empty, and wakes the first putter.
///
/// From a task. Fatal: a bad handle.
void MailboxGet(MailboxHandle mailbox, void* buffer);
