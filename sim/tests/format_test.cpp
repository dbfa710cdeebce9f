// The text windows' printf against the C library's: the same bytes and the
// same length, whole and cut short by a small buffer.
#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "format.h"

namespace {

// Runs each format through two printf-like calls, the library's snprintf and sim::FormatV, and
// fails where the returned length or a byte of the buffer differs. Both calls sit in lambdas over
// the same arguments, and ExpectSameOutput makes each of them once per buffer size. Fixed lists
// cover chosen values and corner cases; after them RandomPieces builds formats whose arguments,
// held in variants, are unpacked into a real variadic call. The library's answer is the only
// reference, so no expected text is written down.
int Format(char* out, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int length = sim::FormatV(out, size, format, args);
  va_end(args);
  return length;
}

// One printf-like call into out[0..size).
using Call = std::function<int(char* out, std::size_t size)>;

// Every size up to a little past the output's length in place of a few.
enum class Sizes { kFew, kEvery };

void ExpectSameOutput(const char* format, const Call& library, const Call& ours,
                      Sizes which = Sizes::kFew) {
  constexpr std::size_t kBuffer = 512;
  const int full = library(nullptr, 0);
  std::vector<std::size_t> sizes = {0, 1, kBuffer};
  // A negative length (a failed call), an empty result or one of 512 characters and more keeps
  // just the sizes 0, 1 and 512.
  if (full > 0 && static_cast<std::size_t>(full) < kBuffer) {
    const auto n = static_cast<std::size_t>(full);
    // Size n loses the last character to the terminator and n + 1 is the smallest that holds
    // everything: for "5 kHz", n is 5 and the sizes 2, 5 and 6 give "5", "5 kH" and "5 kHz".
    sizes.insert(sizes.end(), {n / 2, n, n + 1});
    if (which == Sizes::kEvery) {
      // Past n + 1 the library's output stays the same while the spare room grows, so a choice
      // made by the room left is compared too.
      for (std::size_t size = 2; size < n + 40 && size < kBuffer; ++size) sizes.push_back(size);
    }
  }
  for (const std::size_t size : sizes) {
    // The same filler in both shows a terminator or byte stored out of place.
    std::array<char, kBuffer> expected, actual;
    expected.fill('\x7f');
    actual.fill('\x7f');
    // Size 0 comes with a null pointer, as printf allows: the length must be found without storing
    // anything.
    const int want = library(size > 0 ? expected.data() : nullptr, size);
    const int got = ours(size > 0 ? actual.data() : nullptr, size);
    EXPECT_EQ(got, want) << testing::PrintToString(std::string(format)) << " in " << size;
    // The explicit length compares all 512 bytes, so neither a NUL in the output ends the
    // comparison nor a write past size goes unseen.
    EXPECT_EQ(std::string_view(actual.data(), kBuffer), std::string_view(expected.data(), kBuffer))
        << testing::PrintToString(std::string(format)) << " in " << size;
  }
}

template <class... Args>
void ExpectLikeSnprintf(const char* format, Args... args) {
  ExpectSameOutput(
      format,
      [&](char* out, std::size_t size) { return std::snprintf(out, size, format, args...); },
      [&](char* out, std::size_t size) { return Format(out, size, format, args...); });
}

// Text and bare %d, taken apart from the other conversions: every digit
// count and sign, runs of text on both sides of the longest taken there,
// and every buffer size, so that the room it needs runs out at each byte.
TEST(Format, TextAndBareIntegersAsTheLibraryPrintsThem) {
  std::vector<int> values = {0, -1, INT_MIN, INT_MAX, INT_MIN + 1};
  // Each power of ten and its neighbours change the digit count, as 99, 100 and 101 do. The
  // counter is a long long because the step after 1,000,000,000 no longer fits an int.
  for (long long power = 1; power <= INT_MAX; power *= 10) {
    for (const long long v : {power - 1, power, power + 1}) {
      if (v <= INT_MAX) {
        values.push_back(static_cast<int>(v));
        values.push_back(static_cast<int>(-v));
      }
    }
  }
  const char* formats[] = {"%d", "%d kHz", "%d kHz\n", "Leds: %d", "%d%d", "[%d] [%d]",
                           "0123456789abcde%d", "0123456789abcdef%d", "0123456789abcdefg%d",
                           "%d0123456789abcdef", "%d0123456789abcdefg", "%d %5d", "%d%%", "%d%"};
  for (const char* format : formats) {
    for (const int value : values) {
      // The value goes in twice for the formats with two conversions; printf ignores an argument
      // left over.
      ExpectSameOutput(
          format,
          [&](char* out, std::size_t size) { return std::snprintf(out, size, format, value, value); },
          [&](char* out, std::size_t size) { return Format(out, size, format, value, value); },
          Sizes::kEvery);
    }
    if (HasFailure()) break;
  }
}

TEST(Format, EdgeCasesAsTheLibraryPrintsThem) {
  ExpectLikeSnprintf("");
  ExpectLikeSnprintf("Leds: ");
  // Text runs about as long as those copied as scanned, and far longer.
  ExpectLikeSnprintf("0123456789abcde");
  ExpectLikeSnprintf("0123456789abcdef");
  ExpectLikeSnprintf("0123456789abcdefg");
  ExpectLikeSnprintf("%d and then a run of text well past the short copy %d%%", 12, 34);
  ExpectLikeSnprintf("h: HELP\nl: LED\nv: VIS\nn: NULSTIL\nx: EXIT\nIndtast kommando: ");
  ExpectLikeSnprintf("%d kHz", 100);
  ExpectLikeSnprintf("%d%d%d", 0, 1, -1);
  ExpectLikeSnprintf("%d %i", INT_MIN, INT_MAX);
  ExpectLikeSnprintf("%lld %lli", LLONG_MIN, LLONG_MAX);
  ExpectLikeSnprintf("%llu %llx %llo", ULLONG_MAX, ULLONG_MAX, ULLONG_MAX);
  ExpectLikeSnprintf("%ld %lu %lx", LONG_MIN, ULONG_MAX, ULONG_MAX);
  // Zero with precision zero prints no digits at all, so the last field is five spaces.
  ExpectLikeSnprintf("[%.0d] [%.0i] [%.0u] [%.0x] [%.0o] [%5.0d]", 0, 0, 0u, 0u, 0u, 0);
  // The sign or space still appears without digits, and # makes octal print a single 0 while hex
  // stays empty.
  ExpectLikeSnprintf("[%+.0d] [% .0d] [%#.0x] [%#.0o]", 0, 0, 0u, 0u);
  ExpectLikeSnprintf("%#o %#x %#X", 0u, 0u, 0u);
  // The # of octal adds a zero only where the precision has not: 8 gives 010 under both %#.3o and
  // %#.2o.
  ExpectLikeSnprintf("%#o %#x %#X %#5.3x %#08x %#.3o %#.2o", 8u, 255u, 255u, 1u, 1u, 8u, 8u);
  // A minus overrides the 0 flag wherever it stands, and so does a precision: 5 under %08.3d is
  // five spaces and 005.
  ExpectLikeSnprintf("[%-05d] [%0-5d] [%05d] [%08.3d] [%-+6d]", 3, 3, -3, 5, 7);
  ExpectLikeSnprintf("[%+ d] [% +d] [% d] [%+d] [% i]", 3, 3, 3, -3, 0);
  ExpectLikeSnprintf("[%+u] [% x] [%#d] [%#u]", 5u, 5u, 5, 5u);
  ExpectLikeSnprintf("[%.0s] [%.2s] [%5s] [%-5s] [%05s] [%.10s]", "abc", "abc", "ab", "ab", "ab",
                     "abc");
  // %c keeps the low byte of its int: 300 prints as character 44, a comma.
  ExpectLikeSnprintf("[%5c] [%-5c] [%05c] [%.3c] [%c]", 'a', 'b', 'c', 'd', 300);
  ExpectLikeSnprintf("[%c]", 0);  // a NUL inside the output is counted
  // A negative star width means left-justified in its absolute value, so -5 and 3 give a 3
  // followed by four spaces.
  ExpectLikeSnprintf("[%*d] [%*d] [%-*d]", -5, 3, 5, 3, -5, 3);
  // A negative star precision counts as none given, so the 0 flag works again: 6, -1 and 42 give
  // 000042.
  ExpectLikeSnprintf("[%.*d] [%.*d] [%0*.*d] [%.*s]", -5, 3, 4, 3, 6, -1, 42, -1, "abc");
  // The argument arrives as a full int and is narrowed by the conversion: 300 prints 44, -129
  // prints 127 and 511 prints ff.
  ExpectLikeSnprintf("[%hhd] [%hhd] [%hhu] [%hhx]", 300, -129, UINT_MAX, 511);
  ExpectLikeSnprintf("[%hd] [%hu] [%hx]", 70000, UINT_MAX, 0x12345);
  ExpectLikeSnprintf("[%zd] [%zu] [%zx]", static_cast<std::ptrdiff_t>(-1), SIZE_MAX, SIZE_MAX);
  ExpectLikeSnprintf("[%td] [%tu]", PTRDIFF_MIN, static_cast<std::size_t>(PTRDIFF_MAX));
  ExpectLikeSnprintf("[%jd] [%ju] [%jX]", INTMAX_MIN, UINTMAX_MAX, UINTMAX_MAX);
  ExpectLikeSnprintf("100%% %%d %5.1d%%", 7);
  ExpectLikeSnprintf("[%.d] [%20.15lld] [%-20.15llx]", 7, -123456789LL, 0xabcdefULL);
  ExpectLikeSnprintf("%s", "5%d");
  ExpectLikeSnprintf("[%3d] [%3d]", 12345, -12);  // wider than the field
}

TEST(Format, WhatItDoesNotTakeIsTheLibrarysOwn) {
  ExpectLikeSnprintf("%f", 1.5);
  ExpectLikeSnprintf("%5.2e|%g|%a", 12345.678, 0.0001, 1.0);
  int local = 0;
  ExpectLikeSnprintf("%p", static_cast<void*>(&local));
  // Arguments already taken are taken again from the start.
  ExpectLikeSnprintf("%d %s then %f", -7, "text", 2.25);
  ExpectLikeSnprintf("%ls|%lc", L"wide", static_cast<std::wint_t>(L'x'));
  ExpectLikeSnprintf("%2$d %1$d", 1, 2);
  ExpectLikeSnprintf("[%5%] [%-%] [%y]");
  ExpectLikeSnprintf("abc%");
  ExpectLikeSnprintf("%'d %Lf %qd", 1234567, 1.5L, 3LL);
  // Fields too wide to take here.
  ExpectLikeSnprintf("%*d|%.*d|%2000000d", 2000000, 1, 2000000, 2, 3);
}

// Formats drawn from the grammar taken here, with arguments of the types
// their length modifiers name.
using Value = std::variant<std::monostate, int, unsigned, long, unsigned long, long long,
                           unsigned long long, const char*>;

// The stars (width before precision) and the value must match the conversion in text, or the
// variadic call reads the wrong arguments. A monostate value means there is no conversion.
struct Piece {
  std::string text;
  std::vector<int> stars;
  Value value;
};

class RandomPieces {
 public:
  explicit RandomPieces(std::uint32_t seed) : rng_(seed) {}

  Piece Next() {
    Piece piece;
    piece.text = Pick<const char*>({"", "x", " kHz", "\n", "a%%b"});
    if (Below(8) == 0) return piece;
    piece.text += '%';
    for (unsigned n = Below(4); n > 0; --n) piece.text += "-+ #0"[Below(5)];
    switch (Below(3)) {
      // A width of 0 written here reads as the 0 flag.
      case 1: piece.text += std::to_string(Below(25)); break;
      case 2:
        piece.text += '*';
        piece.stars.push_back(static_cast<int>(Below(51)) - 25);
        break;
      default: break;
    }
    switch (Below(4)) {
      case 1: piece.text += '.'; break;
      case 2:
        piece.text += '.';
        piece.text += std::to_string(Below(25));
        break;
      case 3:
        piece.text += ".*";
        // From -5 to 25, so that negative precisions turn up too.
        piece.stars.push_back(static_cast<int>(Below(31)) - 5);
        break;
      default: break;
    }
    const char conversion = "diuxXocs"[Below(8)];
    if (conversion == 'c') {
      piece.value = static_cast<int>(Below(300));
    } else if (conversion == 's') {
      piece.value = Pick<const char*>({"", "a", "hello", "with space", "%d not a format"});
    } else {
      const char* length = Pick<const char*>({"", "hh", "h", "l", "ll"});
      piece.text += length;
      const bool is_signed = conversion == 'd' || conversion == 'i';
      const unsigned long long bits = Bits();
      // "ll" has to be tested before "l", which it also begins with.
      if (length[0] == 'l' && length[1] == 'l') {
        piece.value = is_signed ? Value(static_cast<long long>(bits)) : Value(bits);
      } else if (length[0] == 'l') {
        piece.value = is_signed ? Value(static_cast<long>(bits)) : Value(static_cast<unsigned long>(bits));
      } else {
        piece.value = is_signed ? Value(static_cast<int>(bits)) : Value(static_cast<unsigned>(bits));
      }
    }
    piece.text += conversion;
    return piece;
  }

 private:
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  template <class T>
  T Pick(std::initializer_list<T> choices) {
    // The list must not be empty, since Below would then divide by zero.
    return choices.begin()[Below(static_cast<unsigned>(choices.size()))];
  }
  // Small values, the ends of every width, and anything at all.
  unsigned long long Bits() {
    const unsigned long long any = (static_cast<unsigned long long>(rng_()) << 32) | rng_();
    switch (Below(4)) {
      // From -20 to 20, sign-extended to 64 bits, so that a cast to a narrower signed type keeps
      // the value.
      case 0: return static_cast<unsigned long long>(static_cast<long long>(Below(41)) - 20);
      case 1:
        return Pick<unsigned long long>({0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff,
                                         0x80000000, 0xffffffff, LLONG_MAX, 1ULL << 63, ULLONG_MAX});
      case 2: return any & 0xffffffff;
      default: return any;
    }
  }

  std::mt19937 rng_;
};

template <class F>
void WithStars(const std::vector<int>& stars, F f) {
  // Turns a count known at run time into calls with none, one or two ints. A piece has at most two
  // stars; a third would be dropped.
  if (stars.empty()) f();
  else if (stars.size() == 1) f(stars[0]);
  else f(stars[0], stars[1]);
}

// The piece's arguments, then the value, ahead of those already gathered.
template <class F>
void WithArguments(const Piece& piece, F f) {
  WithStars(piece.stars, [&](auto... stars) {
    std::visit(
        [&](auto value) {
          // Decided at compile time, so a monostate is never passed on as a printf argument.
          if constexpr (std::is_same_v<decltype(value), std::monostate>) {
            f(stars...);
          } else {
            f(stars..., value);
          }
        },
        piece.value);
  });
}

TEST(Format, RandomFormatsAsTheLibraryPrintsThem) {
  RandomPieces pieces(20261219);
  for (int i = 0; i < 4000; ++i) {
    const Piece first = pieces.Next(), second = pieces.Next();
    const std::string format = first.text + second.text;
    // The nesting keeps the arguments in format order: "%*d" with star 5 and value 7, then "%s"
    // with "a", calls with 5, 7, "a".
    WithArguments(first, [&](auto... a) {
      WithArguments(second, [&](auto... b) { ExpectLikeSnprintf(format.c_str(), a..., b...); });
    });
    if (HasFailure()) break;  // one format's report is enough to go on
  }
}

}  // namespace
