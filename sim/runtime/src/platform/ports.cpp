// The platform calls of platform/ports.h: the port space and the interrupt
// controllers of the machine that is running now, and its CPU's interrupt
// flag and vectors.
#include "platform/ports.h"

#include <string>

#include "sim/machine.h"

using sim::Machine;

namespace {
void CheckLine(const char* call, int line) {
  if (line < 0 || line > 15)
    Machine::Current().Fatal(std::string(call) + ": line " +
                             std::to_string(line) + " outside 0 to 15");
}

std::uint16_t MaskPort(int line) { return line < 8 ? 0x21 : 0xA1; }
std::uint8_t LineBit(int line) {
  return static_cast<std::uint8_t>(1u << (line & 7));
}

[[gnu::noinline, gnu::cold]] void PortOutAfterCut(std::uint16_t port, std::uint8_t value) {
  Machine::Current().Ports().Out(port, value);
}

[[gnu::noinline, gnu::cold]] std::uint8_t PortInAfterCut(std::uint16_t port) {
  return Machine::Current().Ports().In(port);
}
}  // namespace

// The program's commonest calls: their common path is the bus's table and
// a jump, with no frame; the rest goes through Current().
void PortOut(std::uint16_t port, std::uint8_t value) {
  if (Machine* m = Machine::Live()) [[likely]]
    return m->Ports().Out(port, value);
  PortOutAfterCut(port, value);
}

std::uint8_t PortIn(std::uint16_t port) {
  if (Machine* m = Machine::Live()) [[likely]]
    return m->Ports().In(port);
  return PortInAfterCut(port);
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

void EndOfInterrupt(int line) {
  CheckLine("EndOfInterrupt", line);
  Machine& m = Machine::Current();
  m.SetInterruptsEnabled(false);
  if (line >= 8) PortOut(0xA0, 0x20);
  if (line < 8 || m.Pic().Slave().isr == 0) PortOut(0x20, 0x20);
}

void EnableInterrupts() {
  Machine& m = Machine::Current();
  m.SetInterruptsEnabled(true);
  m.RecheckInterrupts();
}
