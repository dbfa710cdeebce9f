// Every access to each port of a bus, oldest first, for checks that look
// back over a whole run: the bytes written, the bytes read, and the order of
// the accesses across ports. The bus keeps no history; a probe is attached
// for as long as it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "sim/port_bus.h"

namespace sim {

class PortProbe {
 public:
  explicit PortProbe(PortBus& bus);
  ~PortProbe();
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;

  struct Access {
    std::uint64_t serial;  // counts every access the probe saw, from 0
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const Access&) const = default;
  };

  // The first kHistoryLimit writes and as many reads of each port are kept,
  // so a long run stays flat.
  static constexpr std::size_t kHistoryLimit = 1 << 20;
  std::vector<std::uint8_t> Writes(std::uint16_t port, std::uint64_t since = 0) const;
  std::vector<std::uint8_t> Reads(std::uint16_t port, std::uint64_t since = 0) const;
  // The accesses to these ports from serial since on, in the order made.
  std::vector<Access> Accesses(const std::vector<std::uint16_t>& ports,
                               std::uint64_t since = 0) const;
  // Some writes, or reads, of the port were not kept.
  bool Truncated(std::uint16_t port, bool writes) const;
  // The last byte written to a port; -1 if none was.
  int LastWrite(std::uint16_t port) const;
  // The serial the next access gets: a mark to look back from.
  std::uint64_t Serial() const { return serial_; }

 private:
  struct History {
    std::vector<Access> accesses;
    int last_write = -1;
    std::size_t writes = 0, reads = 0;  // kept
    bool writes_cut = false, reads_cut = false;
  };
  void Record(const PortAccess& access);
  std::vector<std::uint8_t> Values(std::uint16_t port, bool write, std::uint64_t since) const;

  PortBus& bus_;
  int observer_;
  std::uint64_t serial_ = 0;
  std::unordered_map<std::uint16_t, History> ports_;
};

}  // namespace sim
