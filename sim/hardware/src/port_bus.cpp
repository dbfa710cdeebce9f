#include "sim/port_bus.h"

namespace sim {

void PortBus::Map(std::uint16_t first, std::uint16_t last, PortDevice* device) {
  ranges_.insert(ranges_.begin(), Range{first, last, device});
  for (unsigned p = first; p <= last && p < kDirectPorts; ++p) direct_[p] = device;
}

PortDevice* PortBus::Find(std::uint16_t port) const {
  if (port < kDirectPorts) return direct_[port];
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.device;
  return nullptr;
}

std::uint8_t PortBus::In(std::uint16_t port) {
  PortDevice* device = Find(port);
  const std::uint8_t value = device ? device->In(port) : 0xFF;
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, false});
  return value;
}

void PortBus::Out(std::uint16_t port, std::uint8_t value) {
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, true});
  if (PortDevice* device = Find(port)) device->Out(port, value);
}

}  // namespace sim
