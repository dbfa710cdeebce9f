#include "sim/port_probe.h"

namespace sim {

PortWriteProbe::PortWriteProbe(PortBus& bus)
    : bus_(bus), observer_(bus.AddObserver([this](const PortAccess& a) { Record(a); })) {}

PortWriteProbe::~PortWriteProbe() { bus_.RemoveObserver(observer_); }

void PortWriteProbe::Record(const PortAccess& access) {
  if (!access.write) return;
  History& h = writes_[access.port];
  h.last = access.value;
  if (h.bytes.size() < kHistoryLimit)
    h.bytes.push_back(access.value);
  else
    h.truncated = true;
}

const std::vector<std::uint8_t>& PortWriteProbe::Writes(std::uint16_t port) const {
  static const std::vector<std::uint8_t> kNone;
  auto it = writes_.find(port);
  return it == writes_.end() ? kNone : it->second.bytes;
}

bool PortWriteProbe::Truncated(std::uint16_t port) const {
  auto it = writes_.find(port);
  return it != writes_.end() && it->second.truncated;
}

int PortWriteProbe::LastWrite(std::uint16_t port) const {
  auto it = writes_.find(port);
  return it == writes_.end() ? -1 : it->second.last;
}

}  // namespace sim
