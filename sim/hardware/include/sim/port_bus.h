// The PC's I/O port space. Devices claim address ranges; an address nobody
// claims reads 0xFF and ignores writes, as on an open bus.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/event_queue.h"
#include "sim/observers.h"
#include "sim/time.h"

namespace sim {

// What answers one port: plain functions on the device. A device whose
// ports each do one thing maps a function per port, so that an access is
// one call straight to the model and nothing decodes the port again.
struct PortHandler {
  static std::uint8_t OpenIn(void*, std::uint16_t) { return 0xFF; }
  static void OpenOut(void*, std::uint16_t, std::uint8_t) {}

  void* device = nullptr;
  std::uint8_t (*in)(void* device, std::uint16_t port) = OpenIn;
  void (*out)(void* device, std::uint16_t port, std::uint8_t value) = OpenOut;
};

struct PortAccess {
  Nanos time;
  std::uint16_t port;
  std::uint8_t value;
  bool write;
};

class PortBus {
 public:
  explicit PortBus(const EventQueue& clock) : clock_(clock) {}
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;
  // Claims ports first..last inclusive; a later claim wins on overlap.
  void Map(std::uint16_t first, std::uint16_t last, const PortHandler& handler);

  // Inline: the program's every port call comes this way. While someone
  // watches, every entry of the table is the watching one, so that the
  // unwatched access tests nothing but the port's range.
  std::uint8_t In(std::uint16_t port) {
    if (port < kDirectPorts) [[likely]] {
      const PortHandler& h = direct_[port];
      return h.in(h.device, port);
    }
    return Watched(port);
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    if (port < kDirectPorts) [[likely]] {
      const PortHandler& h = direct_[port];
      h.out(h.device, port, value);
      return;
    }
    Watched(port, value);
  }

  // Told of every access (a read with its value), for tests, probes and
  // traces. A write is told before the device acts on it: a write to a
  // controller may run an interrupt routine at once, whose accesses follow.
  int AddObserver(Observers<PortAccess>::Observer observer);
  void RemoveObserver(int id);

 private:
  struct Range {
    std::uint16_t first, last;
    PortHandler handler;
  };
  const PortHandler& Claim(std::uint16_t port) const;
  // Ports past the table, and every access while someone watches.
  std::uint8_t Watched(std::uint16_t port);
  void Watched(std::uint16_t port, std::uint8_t value);
  static std::uint8_t WatchedIn(void* bus, std::uint16_t port);
  static void WatchedOut(void* bus, std::uint16_t port, std::uint8_t value);
  // Fills the table from the claims, or with the watching entry.
  void Route();

  // The ISA decodes ten address lines: ports below this are looked up by
  // index, on every access; the rest by the ranges.
  static constexpr std::uint16_t kDirectPorts = 0x400;

  const EventQueue& clock_;
  std::vector<Range> ranges_;
  // What an access calls; claimed_ holds who answers, which it is unless
  // someone watches.
  std::array<PortHandler, kDirectPorts> direct_{};
  std::array<PortHandler, kDirectPorts> claimed_{};
  Observers<PortAccess> observers_;
};

}  // namespace sim
