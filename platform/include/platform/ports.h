// Byte-wide I/O ports and the two 8259 interrupt controllers.
#pragma once

#include <cstdint>

void PortOut(std::uint16_t port, std::uint8_t value);
std::uint8_t PortIn(std::uint16_t port);

// Runs outside any task with CPU interrupts disabled and must send its own
// end of interrupt.
using IrqRoutine = void (*)();

// Lines 0 to 15. Does not unmask.
void HookIrq(int line, IrqRoutine routine);
void UnmaskIrq(int line);
void MaskIrq(int line);
// Disables CPU interrupts, then acknowledges the slave (lines 8 to 15) and
// the master, unless the slave still has a line in service.
void EndOfInterrupt(int line);
void EnableInterrupts();
