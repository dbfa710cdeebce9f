/*
 * Reads and writes whole regular files, and words each failure as a phrase that can follow the
 * file's name. Reading and writing check the type on the open descriptor, so the file checked is
 * the very one then used. The advance check for writing goes by path and opens nothing, so its
 * answer can be out of date by the time of the write. A Fd owns each descriptor and closes it on
 * the early returns too.
 */
#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace host {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the result of close, which the destructor drops. fd_ becomes -1 first, so the destructor
  // does not close the same number again.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Without O_NONBLOCK opening a FIFO waits for its other end.
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr const char* kNotRegular = "is not a regular file (a device, FIFO or socket)";

bool IsRegular(int fd, struct stat* info, std::string* problem) {
  if (::fstat(fd, info) != 0) {
    *problem = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info->st_mode)) {
    *problem = "is a folder, not a file";
  } else if (!S_ISREG(info->st_mode)) {
    *problem = kNotRegular;
  } else {
    return true;
  }
  return false;
}

std::string TooLarge(std::size_t max_bytes) { return "is larger than " + SizeText(max_bytes); }

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string* bytes,
                     std::string* problem) {
  Fd fd(::open(path.c_str(), O_RDONLY | kOpenFlags));
  if (fd.get() < 0) {
    *problem = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat info{};
  if (!IsRegular(fd.get(), &info, problem)) return false;
  // An early refusal only: files under /proc, for one, report size 0 and are still read to their
  // end by the loop.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    *problem = TooLarge(max_bytes);
    return false;
  }
  // The size may change while it is read: read no more than the limit.
  // Straight into the result, which a board task's small stack can afford.
  bytes->clear();
  // Once, not in doubling steps that would hold a large file twice.
  bytes->reserve(std::min<std::uintmax_t>(info.st_size, max_bytes) + 65537);
  for (;;) {
    const std::size_t had = bytes->size();
    // The extra byte tells a file at the limit from one past it. With a limit of 100 and 100 bytes
    // held, chunk is 1: a read of 0 means the file fits, a read of 1 makes 101 and is refused.
    const std::size_t chunk = std::min<std::size_t>(max_bytes - had, 65536) + 1;
    bytes->resize(had + chunk);
    const ssize_t n = ::read(fd.get(), bytes->data() + had, chunk);
    // Kept at once, since the resize below may change errno.
    const int error = errno;
    // Cuts the string back to what was really read; after an error that is the old size, so a
    // retry after EINTR goes on at the same place.
    bytes->resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) {
      *problem = std::string("cannot be read: ") + std::strerror(error);
      return false;
    }
    if (n == 0) return true;
    if (bytes->size() > max_bytes) {
      *problem = TooLarge(max_bytes);
      return false;
    }
  }
}

bool WriteRegularFile(const std::string& path, const std::string& bytes, std::string* problem,
                      bool replace) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | (replace ? 0 : O_EXCL) | kOpenFlags, 0666));
  if (fd.get() < 0) {
    // A FIFO without a reader.
    *problem = errno == ENXIO    ? kNotRegular
               : errno == EEXIST ? "exists; it is not replaced"
                                 : std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  struct stat info{};
  if (!IsRegular(fd.get(), &info, problem)) return false;
  // Emptied here rather than by O_TRUNC in the open, so that the type is checked before old
  // contents are lost.
  if (::ftruncate(fd.get(), 0) != 0) {
    *problem = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::string("cannot be written: ") + std::strerror(errno);
      return false;
    }
    // A write may take fewer bytes than asked; the next round goes on after them.
    done += static_cast<std::size_t>(n);
  }
  // Closed by hand because some file systems report a failed write only at close.
  if (fd.Close() != 0) {
    *problem = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool CanWriteRegularFile(const std::string& path, std::string* problem) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      *problem = S_ISDIR(info.st_mode) ? "is a folder, not a file" : kNotRegular;
      return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      *problem = std::string("cannot be written: ") + std::strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *problem = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  // The folder part of the path: "a.vcd" gives ".", "/a.vcd" gives "/", "out/a.vcd" gives "out".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *problem = "cannot be written: its folder does not exist";
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *problem = std::string("cannot be written: its folder is not writable: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Uses a larger unit only when it divides evenly, so no size is rounded: 65536 gives "64 KiB",
// 1536 stays "1536 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace host
