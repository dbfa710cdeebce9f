// The PC's I/O port space. Devices claim address ranges; an address nobody
// claims reads 0xFF and ignores writes, as on an open bus.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "sim/event_queue.h"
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

  // Every byte written to a port so far, oldest first. The history keeps the
  // first kWriteHistoryLimit bytes of each port, so a long run stays flat.
  static constexpr std::size_t kWriteHistoryLimit = 1 << 20;
  const std::vector<std::uint8_t>& Writes(std::uint16_t port) const;
  bool WritesTruncated(std::uint16_t port) const;
  // The last byte written to a port; -1 if none was.
  int LastWrite(std::uint16_t port) const;

  // Called after every access (a read with its value), for tests and traces.
  void SetObserver(std::function<void(const PortAccess&)> observer) { observer_ = std::move(observer); }

 private:
  struct Range {
    std::uint16_t first, last;
    PortDevice* device;
  };
  PortDevice* Find(std::uint16_t port) const;

  const EventQueue& clock_;
  std::vector<Range> ranges_;
  struct History {
    std::vector<std::uint8_t> bytes;
    int last = -1;
    bool truncated = false;
  };
  std::unordered_map<std::uint16_t, History> writes_;
  std::function<void(const PortAccess&)> observer_;
};

}  // namespace sim
