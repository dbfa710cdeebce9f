// The platform's kernel, port, interrupt and clock calls, on the machine
// that is running now.
#include <string>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/ports.h"
#include "sim/kernel.h"
#include "sim/machine.h"

using sim::Machine;

namespace {
// Looks the machine up at each call instead of keeping a reference, so a call follows whichever
// machine is current when it is made.
sim::Kernel& K() { return Machine::Current().GetKernel(); }

void CheckLine(const char* call, int line) {
  if (line < 0 || line > 15)
    Machine::Current().Fatal(std::string(call) + ": line " +
                             std::to_string(line) + " outside 0 to 15");
}

std::uint16_t MaskPort(int line) { return line < 8 ? 0x21 : 0xA1; }
std::uint8_t LineBit(int line) {
  return static_cast<std::uint8_t>(1u << (line & 7));
}
}  // namespace

void KernelInit(int priority) { K().Init(priority); }
void EnablePreemption() { K().EnablePreemption(); }
void SetTickInterval(unsigned long microseconds) {
  K().SetTickInterval(microseconds);
}
void DelayTicks(unsigned long ticks) { K().DelayTicks(ticks); }
TaskHandle SpawnTask(TaskFunction entry, int priority, unsigned stackSize,
                     unsigned flags, void* parameter, const char* name) {
  return K().Spawn(entry, priority, stackSize, flags, parameter, name);
}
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
void MailboxPut(MailboxHandle mailbox, const void* data) {
  K().Put(mailbox, data);
}
void MailboxGet(MailboxHandle mailbox, void* buffer) { K().Get(mailbox, buffer); }

void PortOut(std::uint16_t port, std::uint8_t value) {
  Machine::Current().Ports().Out(port, value);
}

std::uint8_t PortIn(std::uint16_t port) {
  return Machine::Current().Ports().In(port);
}

void HookIrq(int line, IrqRoutine routine) {
  CheckLine("HookIrq", line);
  Machine::Current().Hook(line, routine);
}

void UnmaskIrq(int line) {
  CheckLine("UnmaskIrq", line);
  const std::uint16_t port = MaskPort(line);
  PortOut(port, static_cast<std::uint8_t>(PortIn(port) & ~LineBit(line)));
}

void MaskIrq(int line) {
  CheckLine("MaskIrq", line);
  const std::uint16_t port = MaskPort(line);
  PortOut(port, static_cast<std::uint8_t>(PortIn(port) | LineBit(line)));
}

// A line from 8 up is ended at the slave first; the master's end follows once the slave has
// nothing left in service. Interrupts go off before the writes, so that ending one interrupt does
// not start a held routine in here, and they are still off on return.
void EndOfInterrupt(int line) {
  CheckLine("EndOfInterrupt", line);
  Machine& m = Machine::Current();
  m.SetInterruptsEnabled(false);
  if (line >= 8) PortOut(0xA0, 0x20);
  if (line < 8 || m.Pic().Slave().isr == 0) PortOut(0x20, 0x20);
}

// The flag is set before the recheck, so that requests held while interrupts were off can be taken
// now.
void EnableInterrupts() {
  Machine& m = Machine::Current();
  m.SetInterruptsEnabled(true);
  m.RecheckInterrupts();
}

// The initialiser goes by position, so the values must keep this order, weekday before day of the
// month. The last field is set to 0.
void GetLocalTime(SYSTEMTIME* time) {
  int year, month, dow, day, hour, minute, second;
  Machine::Current().LocalTime(&year, &month, &dow, &day, &hour, &minute,
                               &second);
  *time = SYSTEMTIME{static_cast<std::uint16_t>(year),
                     static_cast<std::uint16_t>(month),
                     static_cast<std::uint16_t>(dow),
                     static_cast<std::uint16_t>(day),
                     static_cast<std::uint16_t>(hour),
                     static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(second),
                     0};
}
