#include "board/bit_mask.h"

std::uint8_t BitMask(std::uint8_t n) {
  // A shift of 32 or more is undefined; every n above 7 leaves the low byte
  // empty anyway.
  return n < 8 ? static_cast<std::uint8_t>(1u << n) : 0;
}
