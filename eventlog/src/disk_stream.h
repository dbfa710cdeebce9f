// Standard streams over the platform's files, for the record format. A
// write reaches the file at every flush; a short write is written on until
// the file takes nothing more.
#pragma once

#include <cstdint>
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
  Buffer(const char* name, FileMode mode)
      : file_(FileOpen(name, mode)), bytes_(new char[kSize]) {
    if (mode == FileMode::kRead) {
      setg(bytes_.get(), bytes_.get(), bytes_.get());
    } else {
      setp(bytes_.get(), bytes_.get() + kSize);
    }
  }
  ~Buffer() override { Close(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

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
  FileHandle file_;
  std::unique_ptr<char[]> bytes_;
  bool failed_ = false;
};

// Open for appending or writing with truncation; fails as a stream when the
// file cannot be opened.
class Out : public std::ostream {
 public:
  Out(const char* name, FileMode mode) : std::ostream(nullptr), buffer_(name, mode) {
    rdbuf(&buffer_);
    if (!buffer_.IsOpen()) setstate(std::ios::badbit);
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
