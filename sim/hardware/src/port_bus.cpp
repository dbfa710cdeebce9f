#include "sim/port_bus.h"

namespace sim {

void PortBus::Map(std::uint16_t first, std::uint16_t last, PortDevice* device) {
  ranges_.insert(ranges_.begin(), Range{first, last, device});
}

PortDevice* PortBus::Find(std::uint16_t port) const {
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.device;
  return nullptr;
}

std::uint8_t PortBus::In(std::uint16_t port) {
  PortDevice* device = Find(port);
  const std::uint8_t value = device ? device->In(port) : 0xFF;
  if (observer_) observer_(PortAccess{clock_.Now(), port, value, false});
  return value;
}

void PortBus::Out(std::uint16_t port, std::uint8_t value) {
  History& h = writes_[port];
  h.last = value;
  if (h.bytes.size() < kWriteHistoryLimit)
    h.bytes.push_back(value);
  else
    h.truncated = true;
  if (PortDevice* device = Find(port)) device->Out(port, value);
  if (observer_) observer_(PortAccess{clock_.Now(), port, value, true});
}

const std::vector<std::uint8_t>& PortBus::Writes(std::uint16_t port) const {
  static const std::vector<std::uint8_t> kNone;
  auto it = writes_.find(port);
  return it == writes_.end() ? kNone : it->second.bytes;
}

bool PortBus::WritesTruncated(std::uint16_t port) const {
  auto it = writes_.find(port);
  return it != writes_.end() && it->second.truncated;
}

int PortBus::LastWrite(std::uint16_t port) const {
  auto it = writes_.find(port);
  return it == writes_.end() ? -1 : it->second.last;
}

}  // namespace sim
