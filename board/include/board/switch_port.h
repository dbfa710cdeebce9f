// The eight switches at port 0x300, active-low: a switch that is on reads 0.
#pragma once

#include <cstdint>

class SwitchPort {
 public:
  SwitchPort() = default;
  // 1 if switch n is on, else 0; reads the port afresh for every call.
  int IsOn(std::uint8_t n) const;
};
