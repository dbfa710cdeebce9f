/*
 * Records port traffic per port, as seen by a bus observer, so that it can be queried afterwards.
 * Record stamps each access with a running serial; the list queries take a serial as since and
 * return the kept accesses from that one on.
 */
#include "sim/port_probe.h"

#include <algorithm>

namespace sim {

// The observer captures this, so the probe must stay at one address, and the bus must outlive it
// for the destructor to unregister.
PortProbe::PortProbe(PortBus& bus)
    : bus_(bus), observer_(bus.AddObserver([this](const PortAccess& a) { Record(a); })) {}

PortProbe::~PortProbe() { bus_.RemoveObserver(observer_); }

void PortProbe::Record(const PortAccess& access) {
  History& h = ports_[access.port];
  if (access.write) h.last_write = access.value;
  // Reads and writes are capped separately, so constant polling of a port cannot crowd out its
  // writes.
  std::size_t& kept = access.write ? h.writes : h.reads;
  if (kept < kHistoryLimit) {
    ++kept;
    h.accesses.push_back({serial_, access.port, access.value, access.write});
  } else {
    (access.write ? h.writes_cut : h.reads_cut) = true;
  }
  // Counts dropped accesses too, so a gap in the serials shows where some were cut.
  ++serial_;
}

std::vector<std::uint8_t> PortProbe::Values(std::uint16_t port, bool write,
                                            std::uint64_t since) const {
  std::vector<std::uint8_t> values;
  auto it = ports_.find(port);
  if (it == ports_.end()) return values;
  for (const Access& a : it->second.accesses) {
    if (a.write == write && a.serial >= since) values.push_back(a.value);
  }
  return values;
}

std::vector<std::uint8_t> PortProbe::Writes(std::uint16_t port, std::uint64_t since) const {
  return Values(port, true, since);
}

std::vector<std::uint8_t> PortProbe::Reads(std::uint16_t port, std::uint64_t since) const {
  return Values(port, false, since);
}

std::vector<PortProbe::Access> PortProbe::Accesses(const std::vector<std::uint16_t>& ports,
                                                   std::uint64_t since) const {
  std::vector<Access> all;
  for (std::uint16_t port : ports) {
    auto it = ports_.find(port);
    if (it == ports_.end()) continue;
    for (const Access& a : it->second.accesses) {
      if (a.serial >= since) all.push_back(a);
    }
  }
  // The accesses were gathered port by port; sorting by serial restores their order across ports.
  std::sort(all.begin(), all.end(),
            [](const Access& a, const Access& b) { return a.serial < b.serial; });
  return all;
}

bool PortProbe::Truncated(std::uint16_t port, bool writes) const {
  auto it = ports_.find(port);
  return it != ports_.end() && (writes ? it->second.writes_cut : it->second.reads_cut);
}

int PortProbe::LastWrite(std::uint16_t port) const {
  auto it = ports_.find(port);
  return it == ports_.end() ? -1 : it->second.last_write;
}

}  // namespace sim
