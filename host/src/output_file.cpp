/*
 * Writes whole outputs and turns the first failure into a "cannot write" message. Open creates or
 * empties the file; Commit writes all the bytes, closes the descriptor and reports success only if
 * both worked, so one Open serves one Commit. WriteFile runs that pair, and WriteStream does the
 * like for a stdio stream, flush included.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::string CannotWrite(const std::string& path, int error_number) {
  return "cannot write \"" + path + "\": " + std::strerror(error_number);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = CannotWrite(path, errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string_view bytes, std::string* error) {
  if (fd_ < 0) {
    *error = CannotWrite(path_, EBADF);
    return false;
  }
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing yet sets no error is reported as a full disk, which also keeps
      // the loop from spinning.
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A network file system may report a lost write only here.
  if (::close(fd_) != 0 && failure == 0) failure = errno;
  fd_ = -1;
  if (failure != 0) *error = CannotWrite(path_, failure);
  return failure == 0;
}

bool WriteFile(const std::string& path, std::string_view bytes, std::string* error) {
  OutputFile file;
  return file.Open(path, error) && file.Commit(bytes, error);
}

bool WriteStream(std::FILE* stream, const std::string& name, std::string_view text,
                 std::string* error) {
  // Cleared so an older error is not reported; EIO stands in if the failure sets none.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) {
    return true;
  }
  *error = "cannot write " + name + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

}  // namespace host
