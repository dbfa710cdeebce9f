#include "sim/pic.h"

namespace sim {

namespace {
// The zero check is needed because __builtin_ctz(0) is undefined.
int LowestBit(unsigned bits) { return bits ? __builtin_ctz(bits) : -1; }
}  // namespace

int Pic8259::Pending() const {
  const int request = LowestBit(irr & ~imr & 0xFF);
  if (request < 0) return -1;
  // Fully nested mode: a line in service blocks itself and every line of
  // lower priority (higher number).
  const int serving = LowestBit(isr);
  if (serving >= 0 && serving <= request) return -1;
  return request;
}

void Pic8259::Acknowledge(int line) {
  irr &= static_cast<std::uint8_t>(~(1u << line));
  isr |= static_cast<std::uint8_t>(1u << line);
}

void Pic8259::EndOfInterrupt() {
  // The lowest line in service is the one that ends, so isr 0x05 becomes 0x04.
  const int serving = LowestBit(isr);
  if (serving >= 0) isr &= static_cast<std::uint8_t>(~(1u << serving));
}

void PicPair::Raise(int line) {
  if (line < 8) {
    master_.irr |= static_cast<std::uint8_t>(1u << line);
  } else {
    slave_.irr |= static_cast<std::uint8_t>(1u << (line - 8));
    UpdateCascade();
  }
}

void PicPair::UpdateCascade() {
  // The slave's INT output is level on the master's cascade input.
  if (slave_.Pending() >= 0)
    master_.irr |= 1u << kCascadeLine;
  else
    master_.irr &= static_cast<std::uint8_t>(~(1u << kCascadeLine));
}

int PicPair::PendingRequest() const {
  const int line = master_.Pending();
  if (line != kCascadeLine) return line;
  const int slave_line = slave_.Pending();
  return slave_line < 0 ? -1 : 8 + slave_line;
}

void PicPair::Acknowledge(int line) {
  if (line < 8) {
    master_.Acknowledge(line);
  } else {
    // Both chips go into service, so a slave interrupt needs an end-of-interrupt on each before
    // lower lines are let through.
    master_.Acknowledge(kCascadeLine);
    slave_.Acknowledge(line - 8);
    UpdateCascade();
  }
}

bool PicPair::InService(int line) const {
  return line < 8 ? (master_.isr >> line) & 1 : (slave_.isr >> (line - 8)) & 1;
}
bool PicPair::Requested(int line) const {
  return line < 8 ? (master_.irr >> line) & 1 : (slave_.irr >> (line - 8)) & 1;
}
bool PicPair::Masked(int line) const {
  return line < 8 ? (master_.imr >> line) & 1 : (slave_.imr >> (line - 8)) & 1;
}

void PicPair::MapPorts(PortBus& ports) {
  ports.Map(0x20, 0x20, PortHandler{this, CommandIn<false>, CommandOut<false>});
  ports.Map(0x21, 0x21, PortHandler{this, MaskIn<false>, MaskOut<false>});
  ports.Map(0xA0, 0xA0, PortHandler{this, CommandIn<true>, CommandOut<true>});
  ports.Map(0xA1, 0xA1, PortHandler{this, MaskIn<true>, MaskOut<true>});
}

template <bool kSlave>
std::uint8_t PicPair::CommandIn(void* pair, std::uint16_t) {
  PicPair& p = *static_cast<PicPair*>(pair);
  const Pic8259& chip = kSlave ? p.slave_ : p.master_;
  return (kSlave ? p.read_isr_slave_ : p.read_isr_master_) ? chip.isr : chip.irr;
}

template <bool kSlave>
void PicPair::CommandOut(void* pair, std::uint16_t, std::uint8_t value) {
  PicPair& p = *static_cast<PicPair*>(pair);
  if ((value & 0x18) == 0x00 && (value & 0xE0) == 0x20) {
    (kSlave ? p.slave_ : p.master_).EndOfInterrupt();  // OCW2, non-specific EOI
  } else if ((value & 0x18) == 0x08 && (value & 0x03) >= 0x02) {
    (kSlave ? p.read_isr_slave_ : p.read_isr_master_) = (value & 1) != 0;  // OCW3
  }
  p.Written<kSlave>();
}

template <bool kSlave>
std::uint8_t PicPair::MaskIn(void* pair, std::uint16_t) {
  PicPair& p = *static_cast<PicPair*>(pair);
  return (kSlave ? p.slave_ : p.master_).imr;
}

template <bool kSlave>
void PicPair::MaskOut(void* pair, std::uint16_t, std::uint8_t value) {
  PicPair& p = *static_cast<PicPair*>(pair);
  (kSlave ? p.slave_ : p.master_).imr = value;  // OCW1
  p.Written<kSlave>();
}

template <bool kSlave>
void PicPair::Written() {
  // An end-of-interrupt or a new mask on the slave can change whether it has a pending line, so
  // the cascade bit is refreshed before the CPU looks again.
  if (kSlave) UpdateCascade();
  cpu_.RecheckInterrupts();
}

}  // namespace sim
