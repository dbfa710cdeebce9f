#include "format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace sim {

using format_plain::kDigitPairs;
using format_plain::kIntRoom;
using format_plain::PutShortDecimal;

namespace {

static_assert(sizeof(std::intmax_t) <= sizeof(long long) && sizeof(std::size_t) <= sizeof(long long),
              "every integer argument fits the widest magnitude formatted here");

// Wider fields are left to the library, which alone knows how it reports
// a length past INT_MAX.
constexpr int kMaxField = 1 << 20;

// The output as vsnprintf counts it: every byte, stored only while room lasts.
class Sink {
 public:
  Sink(char* out, std::size_t size) : out_(out), room_(size > 0 ? size - 1 : 0) {}

  void Put(char c) {
    if (length_ < room_) out_[length_] = c;
    ++length_;
  }
  // The loops keep to locals: the bytes stored may alias the sink's members.
  void Put(const char* bytes, std::size_t n) {
    char* const to = out_ + length_;
    const std::size_t stored = length_ < room_ ? std::min(n, room_ - length_) : 0;
    for (std::size_t i = 0; i < stored; ++i) to[i] = bytes[i];
    length_ += n;
  }
  void Fill(char c, std::size_t n) {
    char* const to = out_ + length_;
    const std::size_t stored = length_ < room_ ? std::min(n, room_ - length_) : 0;
    for (std::size_t i = 0; i < stored; ++i) to[i] = c;
    length_ += n;
  }
  // The format's own text up to its next conversion or its end. Most runs
  // are empty or a few bytes, copied as they are scanned; the rest of a
  // longer one is left to the library's word scans, which never read past
  // the terminator's page.
  const char* PutFormatText(const char* p) {
    if (*p == '\0' || *p == '%') return p;
    constexpr std::size_t kShort = 16;
    if (length_ < room_ && room_ - length_ >= kShort) {
      char* const to = out_ + length_;
      for (std::size_t i = 0; i < kShort; ++i) {
        const char c = p[i];
        if (c == '\0' || c == '%') {
          length_ += i;
          return p + i;
        }
        to[i] = c;
      }
      length_ += kShort;
      p += kShort;
    }
    const char* const end = strchrnul(p, '%');
    const auto n = static_cast<std::size_t>(end - p);
    const std::size_t stored = length_ < room_ ? std::min(n, room_ - length_) : 0;
    if (stored != 0) std::memcpy(out_ + length_, p, stored);
    length_ += n;
    return end;
  }
  // Where n bytes may be stored at once, or null when there is less room.
  char* Room(std::size_t n) { return length_ < room_ && room_ - length_ >= n ? out_ + length_ : nullptr; }
  void Advance(std::size_t n) { length_ += n; }
  void Terminate(std::size_t size) const {
    if (size > 0) out_[std::min(length_, room_)] = '\0';
  }
  std::size_t Length() const { return length_; }

 private:
  char* out_;
  std::size_t room_;
  std::size_t length_ = 0;
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // none
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kPtrdiff, kMax };

std::size_t Pad(const Spec& spec, std::size_t body) {
  const auto width = static_cast<std::size_t>(spec.width);
  return width > body ? width - body : 0;
}

// Characters and strings pad with blanks, whatever the 0 flag says.
void PutText(Sink& sink, const Spec& spec, const char* text, std::size_t n) {
  const std::size_t pad = Pad(spec, n);
  if (!spec.left) sink.Fill(' ', pad);
  sink.Put(text, n);
  if (spec.left) sink.Fill(' ', pad);
}

void PutInteger(Sink& sink, const Spec& spec, char conversion, unsigned long long magnitude,
                bool negative) {
  char digits[24];
  char* const first = digits;
  char* end = first;
  // Precision 0 prints no digit for 0.
  if (magnitude != 0 || spec.precision != 0) {
    const int base = conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' ? 16 : 10;
    end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    if (conversion == 'X') {
      std::transform(first, end, first, [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; });
    }
  }
  const auto count = static_cast<std::size_t>(end - first);

  char sign = 0;
  if (conversion == 'd' || conversion == 'i') {
    sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  }
  const char* prefix = nullptr;
  if (spec.alt && count > 0 && *first != '0' && (conversion == 'x' || conversion == 'X')) {
    prefix = conversion == 'x' ? "0x" : "0X";
  }
  std::size_t zeros =
      spec.precision > static_cast<int>(count) ? static_cast<std::size_t>(spec.precision) - count : 0;
  // The alternate octal form raises the precision just enough to lead with 0.
  if (spec.alt && conversion == 'o' && zeros == 0 && (count == 0 || *first != '0')) zeros = 1;

  const std::size_t body = (sign != 0 ? 1 : 0) + (prefix != nullptr ? 2 : 0) + zeros + count;
  std::size_t pad = Pad(spec, body);
  if (!spec.left && spec.zero && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left) sink.Fill(' ', pad);
  if (sign != 0) sink.Put(sign);
  if (prefix != nullptr) sink.Put(prefix, 2);
  sink.Fill('0', zeros);
  sink.Put(first, count);
  if (spec.left) sink.Fill(' ', pad);
}

constexpr unsigned kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                    100000000, 1000000000};

// The decimal digits of value at to, two at a time, and the end of them. A
// bit length gives the digit count to within one, the powers the rest; value
// | 1 has as many digits as value, and gives 0 one.
[[gnu::always_inline]] inline char* PutLongDecimal(char* to, unsigned value) {
  const int bits = 32 - __builtin_clz(value | 1);
  const int guess = bits * 1233 >> 12;
  const int digits = guess + ((value | 1) >= kPowersOf10[guess] ? 1 : 0);
  char* const end = to + digits;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

[[gnu::always_inline]] inline char* PutDecimal(char* to, unsigned value) {
  if (value >= 1000) return PutLongDecimal(to, value);
  return PutShortDecimal(to, value);
}

// A bare %d's text at to, a sign and at most ten digits.
[[gnu::always_inline]] inline char* PutInt(char* to, int value) {
  const auto bits = static_cast<unsigned>(value);
  if (value < 0) *to++ = '-';
  return PutDecimal(to, value < 0 ? 0u - bits : bits);
}

// A field's digits; false for one too wide to take here.
bool ParseNumber(const char*& p, int& value) {
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > kMaxField) return false;
  }
  value = n;
  return true;
}

}  // namespace

// Every format taken here; the library has those it does not take.
int FormatGeneral(char* out, std::size_t size, const char* format, std::va_list args) {
  std::va_list from_start;
  va_copy(from_start, args);
  Sink sink(out, size);
  const char* p = format;
  bool taken = true;
  for (;;) {
    p = sink.PutFormatText(p);
    if (*p == '\0') break;
    ++p;
    if (*p == '%') {
      sink.Put('%');
      ++p;
      continue;
    }
    // The program's own conversion: a bare %d.
    if (*p == 'd') {
      ++p;
      const int value = va_arg(args, int);
      char digits[kIntRoom];
      char* const room = sink.Room(sizeof digits);
      char* const first = room != nullptr ? room : digits;
      const auto n = static_cast<std::size_t>(PutInt(first, value) - first);
      if (room != nullptr) {
        sink.Advance(n);
      } else {
        sink.Put(first, n);
      }
      continue;
    }

    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.space = true;
      else if (*p == '#') spec.alt = true;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      const int width = va_arg(args, int);
      if (width < -kMaxField || width > kMaxField) {
        taken = false;
        break;
      }
      if (width < 0) spec.left = true;
      spec.width = width < 0 ? -width : width;
    } else if (!ParseNumber(p, spec.width)) {
      taken = false;
      break;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        const int precision = va_arg(args, int);
        if (precision > kMaxField) {
          taken = false;
          break;
        }
        spec.precision = precision < 0 ? -1 : precision;
      } else if (!ParseNumber(p, spec.precision)) {
        taken = false;
        break;
      }
    }

    Length length = Length::kNone;
    switch (*p) {
      case 'h':
        length = p[1] == 'h' ? Length::kChar : Length::kShort;
        p += length == Length::kChar ? 2 : 1;
        break;
      case 'l':
        length = p[1] == 'l' ? Length::kLongLong : Length::kLong;
        p += length == Length::kLongLong ? 2 : 1;
        break;
      case 'z': length = Length::kSize; ++p; break;
      case 't': length = Length::kPtrdiff; ++p; break;
      case 'j': length = Length::kMax; ++p; break;
      default: break;
    }

    const char conversion = *p++;
    switch (conversion) {
      case 'd':
      case 'i': {
        long long value;
        switch (length) {
          case Length::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
          case Length::kShort: value = static_cast<short>(va_arg(args, int)); break;
          case Length::kLong: value = va_arg(args, long); break;
          case Length::kLongLong: value = va_arg(args, long long); break;
          case Length::kSize: value = va_arg(args, std::make_signed_t<std::size_t>); break;
          case Length::kPtrdiff: value = va_arg(args, std::ptrdiff_t); break;
          case Length::kMax: value = va_arg(args, std::intmax_t); break;
          default: value = va_arg(args, int); break;
        }
        const auto bits = static_cast<unsigned long long>(value);
        PutInteger(sink, spec, conversion, value < 0 ? 0 - bits : bits, value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long value;
        switch (length) {
          case Length::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::kLong: value = va_arg(args, unsigned long); break;
          case Length::kLongLong: value = va_arg(args, unsigned long long); break;
          case Length::kSize: value = va_arg(args, std::size_t); break;
          case Length::kPtrdiff: value = va_arg(args, std::make_unsigned_t<std::ptrdiff_t>); break;
          case Length::kMax: value = va_arg(args, std::uintmax_t); break;
          default: value = va_arg(args, unsigned); break;
        }
        PutInteger(sink, spec, conversion, value, false);
        break;
      }
      case 'c': {
        if (length != Length::kNone) {
          taken = false;
          break;
        }
        const char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        PutText(sink, spec, &c, 1);
        break;
      }
      case 's': {
        const char* s = length == Length::kNone ? va_arg(args, const char*) : nullptr;
        // Wide strings, and the library's own text for a null pointer.
        if (s == nullptr) {
          taken = false;
          break;
        }
        const std::size_t n = spec.precision < 0
                                  ? std::strlen(s)
                                  : strnlen(s, static_cast<std::size_t>(spec.precision));
        PutText(sink, spec, s, n);
        break;
      }
      default:
        taken = false;
        break;
    }
    if (!taken) break;
  }

  int result;
  if (taken && sink.Length() <= static_cast<std::size_t>(INT_MAX)) {
    sink.Terminate(size);
    result = static_cast<int>(sink.Length());
  } else {
    result = std::vsnprintf(out, size, format, from_start);
  }
  va_end(from_start);
  return result;
}

int FormatV(char* out, std::size_t size, const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = FormatPlain(out, size, format, copy);
  va_end(copy);
  return length >= 0 ? length : FormatGeneral(out, size, format, args);
}

}  // namespace sim
