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

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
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
  // Claims ports first..last inclusive; a later claim wins on overlap.
  void Map(std::uint16_t first, std::uint16_t last, PortDevice* device);
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // Told of every access (a read with its value), for tests, probes and
  // traces. A write is told before the device acts on it: a write to a
  // controller may run an interrupt routine at once, whose accesses follow.
  int AddObserver(Observers<PortAccess>::Observer observer) {
    return observers_.Add(std::move(observer));
  }
  void RemoveObserver(int id) { observers_.Remove(id); }

 private:
  struct Range {
    std::uint16_t first, last;
    PortDevice* device;
  };
  PortDevice* Find(std::uint16_t port) const;

  // The ISA decodes ten address lines: ports below this are looked up by
  // index, on every access; the rest by the ranges.
  static constexpr std::uint16_t kDirectPorts = 0x400;

  const EventQueue& clock_;
  std::vector<Range> ranges_;
  std::array<PortDevice*, kDirectPorts> direct_{};
  Observers<PortAccess> observers_;
};

}  // namespace sim
