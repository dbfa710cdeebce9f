// The text windows' printf. The integer, character and string conversions
// that the program prints are formatted here, far cheaper than the C
// library's stream setup; any other format goes to std::vsnprintf whole,
// so the output is always the library's, byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace sim {

// As std::vsnprintf: at most size - 1 bytes and a terminator into out, and
// the length the whole output has, or a negative value on error. args is
// left as vsnprintf would leave it: indeterminate.
int FormatV(char* out, std::size_t size, const char* format, std::va_list args);
// As FormatV, without trying FormatPlain first.
int FormatGeneral(char* out, std::size_t size, const char* format, std::va_list args);

namespace format_plain {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::size_t kIntRoom = 11;  // -2147483648

// The digits of a value below 1000 at to, and the end of them.
[[gnu::always_inline]] inline char* PutShortDecimal(char* to, unsigned value) {
  if (value < 10) {
    *to = static_cast<char>('0' + value);
    return to + 1;
  }
  if (value < 100) {
    std::memcpy(to, kDigitPairs + 2 * value, 2);
    return to + 2;
  }
  const unsigned hundreds = value / 100;
  *to = static_cast<char>('0' + hundreds);
  std::memcpy(to + 1, kDigitPairs + 2 * (value - 100 * hundreds), 2);
  return to + 3;
}

// The bytes that stop FormatPlain's copy of a run: its ends, and the bytes
// below 14, which a window may take as control bytes.
inline constexpr auto kStopsRun = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 14; ++c) stops[c] = true;
  stops['%'] = true;
  return stops;
}();

}  // namespace format_plain

// The formats the program prints nearly always: runs of up to 16 bytes of
// text and bare %d of values of at most three digits, with room to spare.
// Returns the length, as FormatV, or -1 for any other format, a longer run,
// a byte below 14 in the text, a larger value or less room, leaving out's
// bytes to be written again; so its output is plain text, that a window
// shows as it is. It is inline and calls nothing, so that the caller's
// common way keeps to one call: for runs this short a scan by the library
// costs more than the bytes it finds.
[[gnu::always_inline]] inline int FormatPlain(char* out, std::size_t size, const char* p,
                                              std::va_list args) {
  using namespace format_plain;
  constexpr std::size_t kRun = 16;  // longer ones are left to the library's scans
  if (size == 0) return -1;
  char* to = out;
  char* const stop = out + std::min<std::size_t>(size - 1, INT_MAX);
  for (;;) {
    if (static_cast<std::size_t>(stop - to) < kRun + kIntRoom) return -1;
    std::size_t n = 0;
    while (!kStopsRun[static_cast<unsigned char>(p[n])]) {
      to[n] = p[n];
      if (++n == kRun) return -1;
    }
    to += n;
    p += n;
    if (*p == '\0') {
      *to = '\0';
      return static_cast<int>(to - out);
    }
    if (*p != '%' || p[1] != 'd') return -1;
    const int value = va_arg(args, int);
    if (value <= -1000 || value >= 1000) return -1;
    if (value < 0) *to++ = '-';
    to = PutShortDecimal(to, static_cast<unsigned>(value < 0 ? -value : value));
    p += 2;
  }
}

}  // namespace sim
