// The record reader, over any source of bytes: a stream for operator>>, or
// a chunked file read for the counting scan, which must be quick on large
// logs. A source has Peek() (next byte or EOF, not taken), Take(), Begin()
// (false once it has failed), and SetState(bits).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

#include "eventlog/log_entry.h"
#include "heap_text.h"
#include "platform/files.h"

namespace record {

using Traits = std::char_traits<char>;

constexpr int kLineBuffer = 100;
constexpr int kTextLimit = kLineBuffer - 2;
constexpr int kRestLimit = kLineBuffer - 1;
constexpr std::uint32_t kNumberMax = 65535;

inline bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Up to limit characters of one line into buffer, terminated. The line end
// is taken and not stored; CR LF and a lone LF both end a line, any other
// CR is an ordinary character. Fails if limit characters are stored and no
// line end follows, or if the end of the file comes before any character;
// a CR at the end of the file ends the line there, even after limit.
template <class Source>
void ReadLine(Source& source, char* buffer, int limit) {
  int stored = 0;
  if (source.Begin()) {
    std::ios::iostate state = std::ios::goodbit;
    for (;;) {
      const int c = source.Peek();
      if (c == Traits::eof()) {
        state |= stored == 0 ? std::ios::eofbit | std::ios::failbit
                             : std::ios::eofbit;
        break;
      }
      if (c == '\n') {
        source.Take();
        break;
      }
      if (c == '\r') {
        source.Take();
        const int next = source.Peek();
        if (next == '\n') {
          source.Take();
          break;
        }
        // A full line whose CR is the last byte of the file: a write cut
        // short before its LF, not a line too long.
        if (next == Traits::eof() && stored == limit) {
          state |= std::ios::eofbit;
          break;
        }
      }
      if (stored == limit) {
        state |= std::ios::failbit;
        break;
      }
      if (c != '\r') source.Take();
      buffer[stored++] = static_cast<char>(c);
    }
    source.SetState(state);
  }
  buffer[stored] = '\0';
}

// Skips white space, line ends included, then reads decimal digits. On
// failure (no digit, or a value over 65535) field keeps its value.
template <class Source>
void ReadNumber(Source& source, std::uint16_t& field) {
  if (!source.Begin()) return;
  int c = source.Peek();
  while (c != Traits::eof() && IsSpace(c)) {
    source.Take();
    c = source.Peek();
  }
  if (c == Traits::eof()) {
    source.SetState(std::ios::eofbit | std::ios::failbit);
    return;
  }
  if (!IsDigit(c)) {
    source.SetState(std::ios::failbit);
    return;
  }
  std::uint32_t value = 0;
  do {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > kNumberMax) {
      // Nothing reads past a failure, so the rest of the digits can stay.
      source.SetState(std::ios::failbit);
      return;
    }
    source.Take();
    c = source.Peek();
  } while (IsDigit(c));
  field = static_cast<std::uint16_t>(value);
  if (c == Traits::eof()) source.SetState(std::ios::eofbit);
}

// An input stream, read through its buffer. A file buffer throws when the
// file cannot be read (a folder, a disk error); that is the end of the
// stream here, marked bad.
class StreamSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  bool Begin() { return static_cast<bool>(std::istream::sentry(in_, true)); }
  int Peek() {
    try {
      return in_.rdbuf()->sgetc();
    } catch (...) {
      in_.setstate(std::ios::badbit);
      return Traits::eof();
    }
  }
  void Take() {
    try {
      in_.rdbuf()->sbumpc();
    } catch (...) {
      in_.setstate(std::ios::badbit);
    }
  }
  void SetState(std::ios::iostate state) { in_.setstate(state); }

 private:
  std::istream& in_;
};

// A file read in chunks, counting the bytes taken: large ones for the
// counting scan, and for a listing the stream buffer's size, so that the
// disk sees the same reads as a stream over the file would make.
class FileSource {
 public:
  static constexpr std::int32_t kScanChunk = 1 << 16;
  static constexpr std::int32_t kStreamChunk = 4096;

  explicit FileSource(const char* name, std::int32_t chunk = kScanChunk)
      : chunk_(new char[static_cast<std::size_t>(chunk)]),
        size_(chunk),
        file_(FileOpen(name, FileMode::kRead)) {
    if (file_ == nullptr) state_ = std::ios::badbit | std::ios::failbit;
  }
  ~FileSource() {
    if (file_ != nullptr) FileClose(file_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool Begin() {
    if (state_ == std::ios::goodbit) return true;
    state_ |= std::ios::failbit;
    return false;
  }
  int Peek() {
    if (next_ == end_ && !Refill()) return Traits::eof();
    return Traits::to_int_type(*next_);
  }
  void Take() { ++next_; }
  // The bytes at hand, from the next one on (refilled when none are left),
  // and taking n of them at once.
  std::string_view Window() {
    if (next_ == end_) Refill();
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }
  void Skip(std::size_t n) { next_ += n; }
  // The bytes at hand, none brought in.
  std::string_view Left() const { return {next_, static_cast<std::size_t>(end_ - next_)}; }
  void SetState(std::ios::iostate state) { state_ |= state; }

  bool Good() const { return state_ == std::ios::goodbit; }
  bool Eof() const { return (state_ & std::ios::eofbit) != 0; }
  // Not opened, or a read failed: what follows is unknown, not damaged.
  bool Bad() const { return (state_ & std::ios::badbit) != 0; }
  std::int64_t Taken() const { return read_ - (end_ - next_); }

 private:
  bool Refill() {
    next_ = chunk_.get();
    std::int32_t got = 0;
    if (file_ != nullptr && !Bad()) got = FileRead(file_, chunk_.get(), size_);
    if (got < 0) {
      state_ |= std::ios::badbit;
      got = 0;
    }
    end_ = next_ + got;
    read_ += end_ - next_;
    return next_ != end_;
  }

  // On the heap: task stacks are small.
  std::unique_ptr<char[]> chunk_;
  std::int32_t size_;
  FileHandle file_;
  std::ios::iostate state_ = std::ios::goodbit;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  std::int64_t read_ = 0;  // bytes brought into chunks so far
};

// One whole record straight from the bytes [begin, end), where it lies in
// them entirely and reads back without a failure: the bytes it takes, else
// 0, and then the record reader, which finds the same for every record this
// takes, reads it the slow way. text (kLineBuffer bytes) and fields get what
// it holds, when they are given; a NUL in the text ends it, as there.
inline std::size_t WholeRecord(const char* begin, const char* end, char* text, std::uint16_t* fields) {
  const char* p = begin;
  // A line of at most limit characters and its line end, from p on.
  auto line = [&](std::size_t limit, char* into) {
    const std::size_t reach = std::min(static_cast<std::size_t>(end - p), limit + 2);
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', reach));
    if (lf == nullptr) return false;
    const std::size_t length =
        static_cast<std::size_t>(lf - p) - (lf > p && lf[-1] == '\r' ? 1 : 0);
    if (length > limit) return false;
    if (into != nullptr) {
      std::memcpy(into, p, length);
      into[length] = '\0';
    }
    p = lf + 1;
    return true;
  };
  if (!line(kTextLimit, text)) return 0;
  std::uint16_t values[8];
  for (std::uint16_t& field : values) {
    while (p < end && IsSpace(*p)) ++p;
    if (p == end || !IsDigit(*p)) return 0;
    std::uint32_t value = 0;
    if (end - p > 5) {
      // Most numbers: at most five digits, with room past them to look.
      int digits = 0;
      do {
        value = value * 10 + static_cast<std::uint32_t>(p[digits++] - '0');
      } while (digits < 5 && IsDigit(p[digits]));
      if (IsDigit(p[digits])) value = kNumberMax + 1;  // six digits, or more
      p += digits;
      if (value > kNumberMax) return 0;
    } else {
      while (p < end && IsDigit(*p)) {
        value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
        if (value > kNumberMax) return 0;
      }
    }
    field = static_cast<std::uint16_t>(value);
  }
  if (!line(kRestLimit, nullptr)) return 0;
  if (fields != nullptr) std::memcpy(fields, values, sizeof values);
  return static_cast<std::size_t>(p - begin);
}

// WholeRecord on the chunk at hand, refilled when it is used up, and the
// bytes taken. For the counting scan, which need not read as a stream does.
inline bool SkipWhole(FileSource& source) {
  const std::string_view window = source.Window();
  const std::size_t taken = WholeRecord(window.data(), window.data() + window.size(), nullptr, nullptr);
  source.Skip(taken);
  return taken > 0;
}

// WholeRecord on what is left of the chunk at hand, never refilled here,
// so that the file sees the reads a stream's would make.
inline bool ReadWhole(FileSource& source, char* text, SYSTEMTIME& t) {
  const std::string_view left = source.Left();
  if (left.empty()) return false;
  std::uint16_t fields[8];
  const std::size_t taken = WholeRecord(left.data(), left.data() + left.size(), text, fields);
  if (taken == 0) return false;
  t = SYSTEMTIME{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
  source.Skip(taken);
  return true;
}

}  // namespace record

struct RecordReader {
  // Reads one record into entry. Whatever the text line found goes into the
  // entry, even after a failure; once the source has failed every read
  // takes nothing, so the text becomes empty and the stamp stays.
  template <class Source>
  static void Read(Source& source, LogEntry& entry) {
    char text[record::kLineBuffer];
    bool whole = false;
    if constexpr (std::is_same_v<Source, record::FileSource>) {
      whole = source.Begin() && record::ReadWhole(source, text, entry.stamp);
    }
    if (!whole) ReadInto(source, text, entry.stamp);
    char* copy = HeapCopy(text);
    delete[] entry.text;
    entry.text = copy;
  }

  // Takes one record from the source as Read does, keeping nothing: the
  // counting scan, on logs of any size.
  template <class Source>
  static void Skip(Source& source) {
    if constexpr (std::is_same_v<Source, record::FileSource>) {
      if (source.Begin() && record::SkipWhole(source)) return;
    }
    char text[record::kLineBuffer];
    SYSTEMTIME stamp{};
    ReadInto(source, text, stamp);
  }

 private:
  template <class Source>
  static void ReadInto(Source& source, char* text, SYSTEMTIME& t) {
    record::ReadLine(source, text, record::kTextLimit);
    for (std::uint16_t* field :
         {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay, &t.wHour, &t.wMinute,
          &t.wSecond, &t.wMilliseconds}) {
      record::ReadNumber(source, *field);
    }
    char rest[record::kLineBuffer];
    record::ReadLine(source, rest, record::kRestLimit);
  }
};
