#include "eventlog/record_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "heap_text.h"
#include "record_reader.h"

namespace {

void EndLine(std::ostream& out) {
  out.write("\r\n", 2);
  out.flush();
}

// to_chars: no locale can slip a digit separator into the file.
void WriteNumber(std::ostream& out, std::uint16_t value) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.write(digits, end - digits);
  EndLine(out);
}

using Traits = std::char_traits<char>;

constexpr int kLineBuffer = 100;
constexpr int kTextLimit = kLineBuffer - 2;
constexpr int kRestLimit = kLineBuffer - 1;
constexpr std::uint32_t kNumberMax = 65535;

bool IsSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Works on the stream buffer directly: one sentry per read, as the standard
// extractors have, and never more than one line buffer of text in memory.
class Scanner {
 public:
  explicit Scanner(std::istream& in) : in_(in) {}

  std::int64_t Taken() const { return taken_; }

  // Up to limit characters of one line into buffer, terminated. The line
  // end is taken and not stored; CR LF and a lone LF both end a line, a CR
  // before anything else is an ordinary character. Fails if limit
  // characters are stored and no line end follows, or if the end of the
  // file comes before any character.
  void Line(char* buffer, int limit) {
    int stored = 0;
    std::istream::sentry ok(in_, true);
    if (ok) {
      std::streambuf& sb = *in_.rdbuf();
      std::ios::iostate state = std::ios::goodbit;
      for (;;) {
        int c = sb.sgetc();
        if (c == Traits::eof()) {
          state |= stored == 0 ? std::ios::eofbit | std::ios::failbit
                               : std::ios::eofbit;
          break;
        }
        if (c == '\n') {
          Take(sb);
          break;
        }
        if (c == '\r') {
          Take(sb);
          if (sb.sgetc() == '\n') {
            Take(sb);
            break;
          }
        }
        if (stored == limit) {
          state |= std::ios::failbit;
          break;
        }
        if (c != '\r') Take(sb);
        buffer[stored++] = static_cast<char>(c);
      }
      in_.setstate(state);
    }
    buffer[stored] = '\0';
  }

  // Skips white space, line ends included, then reads decimal digits. On
  // failure (no digit, or a value over 65535) field keeps its value.
  void Number(std::uint16_t& field) {
    std::istream::sentry ok(in_, true);
    if (!ok) return;
    std::streambuf& sb = *in_.rdbuf();
    int c = sb.sgetc();
    while (c != Traits::eof() && IsSpace(c)) {
      Take(sb);
      c = sb.sgetc();
    }
    if (c == Traits::eof()) {
      in_.setstate(std::ios::eofbit | std::ios::failbit);
      return;
    }
    if (!IsDigit(c)) {
      in_.setstate(std::ios::failbit);
      return;
    }
    std::uint32_t value = 0;
    do {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > kNumberMax) {
        // Nothing reads past a failure, so the rest of the digits can stay.
        in_.setstate(std::ios::failbit);
        return;
      }
      Take(sb);
      c = sb.sgetc();
    } while (IsDigit(c));
    field = static_cast<std::uint16_t>(value);
    if (c == Traits::eof()) in_.setstate(std::ios::eofbit);
  }

 private:
  void Take(std::streambuf& sb) {
    sb.sbumpc();
    ++taken_;
  }

  std::istream& in_;
  std::int64_t taken_ = 0;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
  out.write(entry.text, static_cast<std::streamsize>(std::strlen(entry.text)));
  EndLine(out);
  const SYSTEMTIME& t = entry.stamp;
  for (std::uint16_t field : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds}) {
    WriteNumber(out, field);
  }
  return out;
}

std::int64_t RecordReader::Read(std::istream& in, LogEntry& entry) {
  Scanner scan(in);
  char buffer[kLineBuffer];
  scan.Line(buffer, kTextLimit);
  // Whatever the line read found, even after a failure.
  char* text = HeapCopy(buffer);
  delete[] entry.text;
  entry.text = text;
  SYSTEMTIME& t = entry.stamp;
  for (std::uint16_t* field : {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay,
                               &t.wHour, &t.wMinute, &t.wSecond,
                               &t.wMilliseconds}) {
    scan.Number(*field);
  }
  scan.Line(buffer, kRestLimit);
  return scan.Taken();
}

std::istream& operator>>(std::istream& in, LogEntry& entry) {
  RecordReader::Read(in, entry);
  return in;
}
