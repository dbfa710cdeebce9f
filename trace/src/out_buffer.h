// A file written through one large buffer, for the writers' many small
// pieces.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace trace {

class OutBuffer {
 public:
  OutBuffer() = default;
  ~OutBuffer() {
    if (file_) std::fclose(file_);
  }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  bool Open(const std::string& path) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) error_ = errno;
    if (file_) data_ = std::make_unique<char[]>(kSize);
    return file_ != nullptr;
  }
  // "cannot write \"PATH\": reason", after Open or Close failed.
  std::string Problem() const {
    return "cannot write \"" + path_ + "\": " + std::strerror(error_ != 0 ? error_ : EIO);
  }
  bool IsOpen() const { return file_ != nullptr; }

  void Put(std::string_view text) {
    if (text.size() > kSize - used_) Flush();
    if (text.size() > kSize) {
      Write(text.data(), text.size());
      return;
    }
    std::memcpy(data_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) {
    if (used_ == kSize) Flush();
    data_[used_++] = c;
  }
  // A literal: its size known here, its copy is a few moves.
  template <std::size_t N>
  void Lit(const char (&text)[N]) {
    if (kSize - used_ < N) Flush();
    std::memcpy(data_.get() + used_, text, N - 1);
    used_ += N - 1;
  }
  void Number(std::int64_t value) {
    if (kSize - used_ < 24) Flush();
    used_ = static_cast<std::size_t>(
        std::to_chars(data_.get() + used_, data_.get() + kSize, value).ptr - data_.get());
  }

  // False if anything failed to reach the file.
  bool Close() {
    if (!file_) return !failed_;
    Flush();
    if (std::fclose(file_) != 0) Fail();
    file_ = nullptr;
    return !failed_;
  }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  static_assert(kSize > 4096);

  void Flush() {
    Write(data_.get(), used_);
    used_ = 0;
  }
  void Write(const char* bytes, std::size_t size) {
    if (size && std::fwrite(bytes, 1, size, file_) != size) Fail();
  }
  // The first failure's reason is the one reported.
  void Fail() {
    if (!failed_) error_ = errno;
    failed_ = true;
  }

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
  std::string path_;
};

}  // namespace trace
