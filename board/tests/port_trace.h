// Records the port traffic of a machine, for comparing with what a class
// must send.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/machine.h"

struct Access {
  bool write;
  std::uint16_t port;
  std::uint8_t value;  // 0 for reads: a case names the port read, not its byte
  bool operator==(const Access&) const = default;
};

inline Access W(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }
inline Access R(std::uint16_t port) { return {false, port, 0}; }

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  os << (a.write ? "out 0x" : "in 0x") << std::hex << a.port;
  if (a.write) os << " 0x" << int{a.value};
  return os << std::dec;
}

class PortTrace {
 public:
  // first..last: the ports kept; the rest of the machine's traffic is not.
  explicit PortTrace(sim::Machine& machine, std::uint16_t first = 0x300, std::uint16_t last = 0x30B)
      : ports_(machine.Ports()) {
    observer_ = ports_.AddObserver([this, first, last](const sim::PortAccess& a) {
      if (a.port < first || a.port > last) return;
      accesses_.push_back({a.write, a.port, a.write ? a.value : std::uint8_t{0}});
    });
  }
  ~PortTrace() { ports_.RemoveObserver(observer_); }
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;
  // What was recorded since the last call.
  std::vector<Access> Take() {
    std::vector<Access> taken;
    taken.swap(accesses_);
    return taken;
  }

 private:
  sim::PortBus& ports_;
  int observer_ = 0;
  std::vector<Access> accesses_;
};
