/*
 * Routes port accesses to device handlers through a flat table for low ports and a range list for
 * the rest. Claims are kept in claimed_; direct_ holds a copy of them or, while there are
 * observers, entries that lead to Watched, which reports the access and calls the claimed handler.
 */
#include "sim/port_bus.h"

namespace sim {

namespace {
const PortHandler kOpenBus{};
}  // namespace

void PortBus::Map(std::uint16_t first, std::uint16_t last, const PortHandler& handler) {
  // Newest first, so the search in Claim lets a later claim override an earlier one.
  ranges_.insert(ranges_.begin(), Range{first, last, handler});
  // Only the claimed entries: a whole table is 24 KB, and a board makes
  // dozens of claims as it is built.
  const bool watched = !observers_.Empty();
  for (unsigned p = first; p <= last && p < kDirectPorts; ++p) {
    claimed_[p] = handler;
    // While watched, direct_ keeps its watching entries; Route copies the claim in when the last
    // observer goes.
    if (!watched) direct_[p] = handler;
  }
}

int PortBus::AddObserver(Observers<PortAccess>::Observer observer) {
  const int id = observers_.Add(std::move(observer));
  Route();
  return id;
}

void PortBus::RemoveObserver(int id) {
  observers_.Remove(id);
  Route();
}

void PortBus::Route() {
  if (observers_.Empty()) {
    direct_ = claimed_;
  } else {
    direct_.fill(PortHandler{this, WatchedIn, WatchedOut});
  }
}

const PortHandler& PortBus::Claim(std::uint16_t port) const {
  if (port < kDirectPorts) return claimed_[port];
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.handler;
  return kOpenBus;
}

std::uint8_t PortBus::Watched(std::uint16_t port) {
  const PortHandler& h = Claim(port);
  const std::uint8_t value = h.in(h.device, port);
  // Reported after the read because the value comes from the device; a write is reported before
  // its handler runs.
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, false});
  return value;
}

void PortBus::Watched(std::uint16_t port, std::uint8_t value) {
  if (!observers_.Empty()) observers_.Notify(PortAccess{clock_.Now(), port, value, true});
  const PortHandler& h = Claim(port);
  h.out(h.device, port, value);
}

std::uint8_t PortBus::WatchedIn(void* bus, std::uint16_t port) {
  return static_cast<PortBus*>(bus)->Watched(port);
}

void PortBus::WatchedOut(void* bus, std::uint16_t port, std::uint8_t value) {
  static_cast<PortBus*>(bus)->Watched(port, value);
}

}  // namespace sim
