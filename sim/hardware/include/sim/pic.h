// The two cascaded 8259 interrupt controllers of the PC: the master on ports
// 0x20/0x21 with lines 0 to 7, the slave on 0xA0/0xA1 with lines 8 to 15,
// cascaded on master line 2. Edge-triggered, fully nested, non-specific EOI.
#pragma once

#include <cstdint>

#include "sim/interrupts.h"
#include "sim/port_bus.h"

namespace sim {

class Pic8259 {
 public:
  // One bit per line of this chip.
  //   irr: request seen on the line's rising edge, not yet acknowledged
  //   imr: mask; a set bit keeps the line's request from the CPU
  //   isr: in service; acknowledged and not yet ended by an EOI
  std::uint8_t irr = 0;
  std::uint8_t imr = 0xFF;
  std::uint8_t isr = 0;

  // Highest-priority (lowest-numbered) unmasked request that no line of
  // equal or higher priority in service blocks; -1 if none.
  int Pending() const;
  // Request to in-service for that line.
  void Acknowledge(int line);
  // Non-specific EOI: the highest-priority line in service leaves service.
  void EndOfInterrupt();
};

class PicPair {
 public:
  // Master line 2 is the cascade input: a slave request shows there.
  static constexpr int kCascadeLine = 2;

  // cpu hears of every write that may release a held request.
  explicit PicPair(InterruptDoor& cpu) : cpu_(cpu) {}

  // A rising edge on an input line 0..15. A line already requested stays one
  // request, as the chip holds one edge per line. Devices raise their line
  // through the InterruptDoor, not here.
  void Raise(int line);
  // The line the CPU would be interrupted for now, or -1. Inline: the CPU
  // asks at every turn of its loop, and seldom finds a request.
  int Pending() const {
    if (!(master_.irr & ~master_.imr)) return -1;
    return PendingRequest();
  }
  // Interrupt acknowledge cycle for Pending(): moves it to in service.
  void Acknowledge(int line);
  bool InService(int line) const;
  bool Requested(int line) const;
  bool Masked(int line) const;

  Pic8259& Master() { return master_; }
  Pic8259& Slave() { return slave_; }

  // Claims ports 0x20, 0x21, 0xA0, 0xA1: OCW1 (mask) at the odd port; at
  // the even port 0x20 is a non-specific EOI, and 0x0A/0x0B (OCW3) select
  // whether reads give IRR or ISR. Initialisation words are accepted and
  // ignored: the vector bases are fixed by the BIOS.
  void MapPorts(PortBus& ports);

 private:
  // The bus calls these, a pair per port of each chip.
  template <bool kSlave>
  static std::uint8_t CommandIn(void* pair, std::uint16_t port);
  template <bool kSlave>
  static void CommandOut(void* pair, std::uint16_t port, std::uint8_t value);
  template <bool kSlave>
  static std::uint8_t MaskIn(void* pair, std::uint16_t port);
  template <bool kSlave>
  static void MaskOut(void* pair, std::uint16_t port, std::uint8_t value);
  // After a write: the slave's output may have changed, and a held request
  // may go.
  template <bool kSlave>
  void Written();

  int PendingRequest() const;
  void UpdateCascade();
  InterruptDoor& cpu_;
  Pic8259 master_;
  Pic8259 slave_;
  bool read_isr_master_ = false;
  bool read_isr_slave_ = false;
};

}  // namespace sim
