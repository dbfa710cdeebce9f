// Standard streams over the platform's files, for the record format. A
// write reaches the file at every flush; a short write is written on until
// the file takes nothing more.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

#include "platform/files.h"

namespace disk {

// Whole writes; false once the file takes nothing.
inline bool WriteAll(FileHandle file, const char* data, std::int64_t size) {
  while (size > 0) {
    const std::int32_t chunk = size > (1 << 30) ? (1 << 30) : static_cast<std::int32_t>(size);
    const std::int32_t n = FileWrite(file, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

class Buffer : public std::streambuf {
 public:
  Buffer() : bytes_(new char[kSize]) {}
  Buffer(const char* name, FileMode mode) : Buffer() { Open(name, mode); }
  ~Buffer() override { Close(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // A buffer closed can open again, the same or another file; false if the
  // file cannot be opened.
  bool Open(const char* name, FileMode mode) {
    Close();
    file_ = FileOpen(name, mode);
    failed_ = false;
    if (mode == FileMode::kRead) {
      setp(nullptr, nullptr);
      setg(bytes_.get(), bytes_.get(), bytes_.get());
    } else {
      setg(nullptr, nullptr, nullptr);
      setp(bytes_.get(), bytes_.get() + kSize);
    }
    return IsOpen();
  }
  bool IsOpen() const { return file_ != nullptr; }
  // What is still buffered goes out, and the file is closed; false if any
  // write or the close failed.
  bool Close() {
    if (!file_) return false;
    const bool flushed = Flush();
    const bool closed = FileClose(file_);
    file_ = nullptr;
    return flushed && closed && !failed_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  // A line fits the buffer: one copy, where the library's own takes the
  // bytes in pieces.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) return std::streambuf::xsputn(s, n);
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  int sync() override { return Flush() ? 0 : -1; }
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!file_ || failed_) return traits_type::eof();
    const std::int32_t n = FileRead(file_, bytes_.get(), kSize);
    if (n < 0) failed_ = true;
    if (n <= 0) return traits_type::eof();
    setg(bytes_.get(), bytes_.get(), bytes_.get() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  bool Flush() {
    if (!pbase() || pptr() == pbase()) return !failed_;
    const bool written = file_ && !failed_ && WriteAll(file_, pbase(), pptr() - pbase());
    if (!written) failed_ = true;
    setp(bytes_.get(), bytes_.get() + kSize);
    return written;
  }

  // On the heap: task stacks are small.
  static constexpr std::int32_t kSize = 4096;
  FileHandle file_ = nullptr;
  std::unique_ptr<char[]> bytes_;
  bool failed_ = false;
};

// Open for appending or writing with truncation; fails as a stream when the
// file cannot be opened. Closed, it can open again: a stream is costly to
// make, and a log keeps one for all its appends.
class Out : public std::ostream {
 public:
  Out() : std::ostream(nullptr) { rdbuf(&buffer_); }
  Out(const char* name, FileMode mode) : Out() { Open(name, mode); }
  void Open(const char* name, FileMode mode) {
    clear();
    if (!buffer_.Open(name, mode)) setstate(std::ios::badbit);
  }
  bool IsOpen() const { return buffer_.IsOpen(); }
  void Close() {
    if (!buffer_.Close()) setstate(std::ios::badbit);
  }

 private:
  Buffer buffer_;
};

// Open for reading from the start.
class In : public std::istream {
 public:
  explicit In(const char* name) : std::istream(nullptr), buffer_(name, FileMode::kRead) {
    rdbuf(&buffer_);
    if (!buffer_.IsOpen()) setstate(std::ios::failbit);
  }
  void Close() { buffer_.Close(); }

 private:
  Buffer buffer_;
};

}  // namespace disk
