/// @file
/// Byte-wide I/O ports and the two 8259 interrupt controllers.
///
/// The board's ports: 0x300 the LEDs when written (a 0 bit lights its LED,
/// bit 0 LED 0) and the switches when read (a 0 bit is a switch on); 0x304
/// to 0x307 the 8255, 0x308 to 0x30B the 8254 counter. The push-button
/// raises line 5. The PC's own: the controllers at 0x20, 0x21 (master,
/// lines 0 to 7) and 0xA0, 0xA1 (slave, lines 8 to 15, through the master's
/// line 2), the keyboard controller at 0x60 and 0x64 on line 1. At power-on
/// every line is masked but line 2. A port that nothing answers reads 0xFF
/// and ignores writes.
#pragma once

#include <cstdint>

/// Writes a byte to a port. Never blocks, never fails.
void PortOut(std::uint16_t port, std::uint8_t value);
/// Reads a byte from a port. Never blocks, never fails.
std::uint8_t PortIn(std::uint16_t port);

/// An interrupt routine. It runs outside any task with CPU interrupts
/// disabled and must send its own end of interrupt: until then the
/// controller delivers no request of its line or a less urgent one (the
/// lower the line, the more urgent; a slave line counts as line 2). It may
/// signal semaphores and put into a mailbox with a free slot, and must not
/// block: the calls that are "from a task" are fatal in it.
using IrqRoutine = void (*)();

/// Makes routine the one for this line (null: the default, which only
/// acknowledges the controllers). Does not unmask. Allowed before
/// KernelInit.
///
/// Fatal, as are UnmaskIrq, MaskIrq and EndOfInterrupt: a line outside 0 to
/// 15.
void HookIrq(int line, IrqRoutine routine);
/// Lets the line's requests reach the CPU (a slave line also needs line 2
/// unmasked, as it is at power-on). A request held meanwhile comes as soon
/// as CPU interrupts are enabled.
void UnmaskIrq(int line);
/// Holds the line's requests back; one that comes meanwhile waits, once.
void MaskIrq(int line);
/// Disables CPU interrupts, then acknowledges the slave (lines 8 to 15) and
/// the master, unless the slave still has a line in service. The routine's
/// return enables CPU interrupts again.
void EndOfInterrupt(int line);
/// Enables CPU interrupts: in a routine, lets more urgent lines interrupt
/// it; a request held meanwhile is delivered at once.
void EnableInterrupts();
