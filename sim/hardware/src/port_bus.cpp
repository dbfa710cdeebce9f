#include "sim/port_bus.h"

namespace sim {

namespace {

std::uint8_t DeviceIn(void* device, std::uint16_t port) {
  return static_cast<PortDevice*>(device)->In(port);
}

void DeviceOut(void* device, std::uint16_t port, std::uint8_t value) {
  static_cast<PortDevice*>(device)->Out(port, value);
}

const PortHandler kOpenBus{};

}  // namespace

void PortBus::Map(std::uint16_t first, std::uint16_t last, PortDevice* device) {
  Map(first, last, PortHandler{device, DeviceIn, DeviceOut});
}

void PortBus::Map(std::uint16_t first, std::uint16_t last, const PortHandler& handler) {
  ranges_.insert(ranges_.begin(), Range{first, last, handler});
  for (unsigned p = first; p <= last && p < kDirectPorts; ++p) direct_[p] = handler;
}

const PortHandler& PortBus::Find(std::uint16_t port) const {
  if (port < kDirectPorts) return direct_[port];
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.handler;
  return kOpenBus;
}

std::uint8_t PortBus::InOther(std::uint16_t port) {
  const PortHandler& h = Find(port);
  const std::uint8_t value = h.in(h.device, port);
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, false});
  return value;
}

void PortBus::OutOther(std::uint16_t port, std::uint8_t value) {
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, true});
  const PortHandler& h = Find(port);
  h.out(h.device, port, value);
}

}  // namespace sim
