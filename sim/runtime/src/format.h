// The text windows' printf. The integer, character and string conversions
// that the program prints are formatted here, far cheaper than the C
// library's stream setup; any other format goes to std::vsnprintf whole,
// so the output is always the library's, byte for byte.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace sim {

// As std::vsnprintf: at most size - 1 bytes and a terminator into out, and
// the length the whole output has, or a negative value on error. args is
// left as vsnprintf would leave it: indeterminate.
int FormatV(char* out, std::size_t size, const char* format, std::va_list args);
// As FormatV; plain is set when the output is known to hold no byte below
// 14, which the common formats tell as they are copied, and cleared when
// it is not known.
int FormatV(char* out, std::size_t size, const char* format, std::va_list args, bool& plain);

}  // namespace sim
