// The 8255 parallel-port chip at ports 0x304 to 0x307.
#pragma once

#include <cstdint>

class Ppi8255 {
 public:
  // Each flag 1 for an input, 0 for an output; c covers both halves of C.
  // Both groups run in mode 0.
  Ppi8255(std::int32_t a, std::int32_t b, std::int32_t c);
  // port 0 = A, 1 = B, 2 = C.
  void Write(std::int32_t port, std::uint8_t value);
  std::uint8_t Read(std::int32_t port);
};
