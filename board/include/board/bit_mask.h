// The single-bit mask of LED or switch n.
#pragma once

#include <cstdint>

// Bit n for n = 0..7; empty for every n from 8 to 255, as 2 to the power n
// in wrapping 32-bit arithmetic cut to its low byte would give.
std::uint8_t BitMask(std::uint8_t n);
