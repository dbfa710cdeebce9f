// One counter channel of the 8254 at ports 0x308 to 0x30B, loaded and read
// low byte first.
#pragma once

#include <cstdint>

class Counter8254 {
 public:
  // Sets the channel's mode; loads no count.
  Counter8254(std::int32_t channel, std::int32_t mode);
  // Mode 0, low then high, binary.
  void Reset();
  void Load(std::uint16_t count);
  // A latched snapshot, consistent while the count runs on.
  std::uint16_t Read();

 private:
  std::int32_t channel;
};
