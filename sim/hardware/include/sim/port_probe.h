// Every byte written to each port of a bus, oldest first, for checks that
// look back over a whole run. The bus keeps no history; a probe is attached
// for as long as it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/port_bus.h"

namespace sim {

class PortWriteProbe {
 public:
  explicit PortWriteProbe(PortBus& bus);
  ~PortWriteProbe();
  PortWriteProbe(const PortWriteProbe&) = delete;
  PortWriteProbe& operator=(const PortWriteProbe&) = delete;

  // The first kHistoryLimit bytes of each port are kept, so a long run stays
  // flat.
  static constexpr std::size_t kHistoryLimit = 1 << 20;
  const std::vector<std::uint8_t>& Writes(std::uint16_t port) const;
  bool Truncated(std::uint16_t port) const;
  // The last byte written to a port; -1 if none was.
  int LastWrite(std::uint16_t port) const;

 private:
  struct History {
    std::vector<std::uint8_t> bytes;
    int last = -1;
    bool truncated = false;
  };
  void Record(const PortAccess& access);

  PortBus& bus_;
  int observer_;
  std::unordered_map<std::uint16_t, History> writes_;
};

}  // namespace sim
