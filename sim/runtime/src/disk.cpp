#include "sim/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sim {

namespace {

// Whole writes; false on an error.
bool WriteAll(int fd, const char* data, std::int64_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

constexpr std::size_t kKeptLimit = 4;

}  // namespace

Disk::~Disk() {
  PowerOff();
  ForgetAll();
}

void Disk::ForgetAll() {
  for (FileHandle file : open_) delete file;
  open_.clear();
}

void Disk::PowerOn(std::function<void()> on_cut) {
  // What the last machine left open went with it.
  PowerOff();
  ForgetAll();
  on_cut_ = std::move(on_cut);
  powered_ = true;
  std::fill(std::begin(counts_), std::end(counts_), 0);
}

void Disk::PowerOff() {
  powered_ = false;
  on_cut_ = nullptr;
  CloseKept();
  for (FileHandle file : open_) {
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
  }
}

std::optional<Disk::Kept> Disk::TakeKept(const char* name) {
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [name](const Kept& k) { return k.name == name; });
  if (kept == kept_.end()) return std::nullopt;
  const Kept k = *kept;
  kept_.erase(kept);
  struct stat st {};
  // Owner and mode as at the open, so that an open now would be let in.
  if (::stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == k.device && st.st_ino == k.inode &&
      st.st_mode == k.access.mode && st.st_uid == k.access.uid && st.st_gid == k.access.gid) {
    return k;
  }
  ::close(k.fd);
  return std::nullopt;
}

void Disk::Keep(const DiskFile& file) {
  for (auto k = kept_.begin(); k != kept_.end(); ++k) {
    if (k->name == file.name) {
      ::close(k->fd);
      kept_.erase(k);
      break;
    }
  }
  if (kept_.size() == kKeptLimit) {
    ::close(kept_.front().fd);
    kept_.erase(kept_.begin());
  }
  kept_.push_back(Kept{file.name, file.fd, file.device, file.inode, file.access});
}

void Disk::CloseKept() {
  for (const Kept& k : kept_) ::close(k.fd);
  kept_.clear();
}

bool Disk::Known(FileHandle file) const {
  return file && std::find(open_.begin(), open_.end(), file) != open_.end();
}

void Disk::Forget(FileHandle file) {
  open_.erase(std::find(open_.begin(), open_.end(), file));
  delete file;
}

FileHandle Disk::Open(const char* name, FileMode mode) {
  if (!powered_) {
    errno = EIO;
    return nullptr;
  }
  ++counts_[static_cast<int>(DiskOp::kOpen)];
  if (faults_.Before(DiskOp::kOpen).what != DiskFaults::Verdict::kGo) {
    errno = EIO;
    return nullptr;
  }
  if (mode == FileMode::kAppend) {
    if (const std::optional<Kept> kept = TakeKept(name)) {
      auto* file = new DiskFile{kept->fd, name, mode, kept->device, kept->inode, kept->access};
      open_.push_back(file);
      if (change_watcher_) change_watcher_({Change::kOpened, file->name, 0, {}});
      return file;
    }
  }
  // Not blocking, so that a FIFO cannot hold the board up before it is
  // refused; nothing is emptied before the file is known to be regular.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  flags |= mode == FileMode::kRead ? O_RDONLY : O_WRONLY | O_CREAT;
  if (mode == FileMode::kAppend) flags |= O_APPEND;
  const int fd = ::open(name, flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK can stay: a regular file's reads and writes ignore it.
  if (mode == FileMode::kTruncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  auto* file = new DiskFile{fd, name, mode, static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino), {st.st_mode, st.st_uid, st.st_gid}};
  open_.push_back(file);
  if (file->mode != FileMode::kRead && change_watcher_) {
    change_watcher_({mode == FileMode::kTruncate ? Change::kEmptied : Change::kOpened, file->name, 0, {}});
  }
  return file;
}

std::int32_t Disk::Read(FileHandle file, void* buffer, std::int32_t size) {
  if (!powered_ || !Known(file) || file->fd < 0 || size < 0) {
    errno = EIO;
    return -1;
  }
  ++counts_[static_cast<int>(DiskOp::kRead)];
  if (faults_.Before(DiskOp::kRead).what != DiskFaults::Verdict::kGo) {
    errno = EIO;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(file->fd, buffer, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<std::int32_t>(n);
  }
}

std::int32_t Disk::Write(FileHandle file, const void* data, std::int32_t size) {
  if (!powered_ || !Known(file) || file->fd < 0 || size < 0) {
    errno = EIO;
    return -1;
  }
  ++counts_[static_cast<int>(DiskOp::kWrite)];
  if (watcher_) watcher_(file->name, static_cast<const char*>(data), size);
  const DiskFaults::Verdict verdict = faults_.BeforeWrite(size, faults_.Limited() ? Used() : 0);
  if (verdict.what == DiskFaults::Verdict::kFail) {
    errno = faults_.Limited() ? ENOSPC : EIO;
    return -1;
  }
  const bool written = WriteAll(file->fd, static_cast<const char*>(data), verdict.bytes);
  if (change_watcher_ && verdict.bytes > 0) {
    // An appending handle writes at the end, which the watcher knows.
    const off_t end = file->mode == FileMode::kAppend ? -1 : ::lseek(file->fd, 0, SEEK_CUR);
    change_watcher_({Change::kWrite, file->name, end < 0 ? -1 : static_cast<std::int64_t>(end) - verdict.bytes,
                     std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(verdict.bytes))});
  }
  if (verdict.what == DiskFaults::Verdict::kCut) {
    const std::function<void()> cut = std::move(on_cut_);
    PowerOff();
    if (cut) cut();
    errno = EIO;
    return -1;
  }
  return written ? static_cast<std::int32_t>(verdict.bytes) : -1;
}

bool Disk::Seek(FileHandle file, std::int64_t offset) {
  if (!powered_ || !Known(file) || file->fd < 0) return false;
  return ::lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool Disk::Close(FileHandle file) {
  if (!Known(file)) return false;
  const DiskFile closing = *file;
  const int fd = closing.fd;
  Forget(file);
  if (fd < 0) return false;
  ++counts_[static_cast<int>(DiskOp::kClose)];
  const bool fault = faults_.Before(DiskOp::kClose).what != DiskFaults::Verdict::kGo;
  bool closed = true;
  if (!fault && powered_ && closing.mode == FileMode::kAppend) {
    Keep(closing);
  } else {
    closed = ::close(fd) == 0;
  }
  if (fault) errno = EIO;
  if (closing.mode != FileMode::kRead && change_watcher_) {
    change_watcher_({Change::kClosed, closing.name, closed && !fault ? 1 : 0, {}});
  }
  return closed && !fault;
}

bool Disk::ReopenHere() {
  CloseKept();
  for (FileHandle file : open_) {
    if (file->fd < 0) continue;
    const int status = ::fcntl(file->fd, F_GETFL);
    const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    if (status < 0 || at < 0) return false;
    const int fd = ::open(file->name.c_str(), (status & (O_ACCMODE | O_APPEND)) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool moved = ::lseek(fd, at, SEEK_SET) == at && ::dup3(fd, file->fd, O_CLOEXEC) == file->fd;
    ::close(fd);
    if (!moved) return false;
  }
  return true;
}

std::vector<int> Disk::Descriptors() const {
  std::vector<int> out;
  for (FileHandle file : open_) {
    if (file->fd >= 0) out.push_back(file->fd);
  }
  for (const Kept& k : kept_) out.push_back(k.fd);
  return out;
}

std::int64_t Disk::Size(const char* name) {
  struct stat st {};
  if (!powered_ || ::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool Disk::Shorten(const char* name, std::int64_t length) {
  const std::int64_t size = Size(name);
  if (size < 0 || length < 0) return false;
  if (length >= size) return true;
  if (::truncate(name, static_cast<off_t>(length)) != 0) return false;
  if (change_watcher_) change_watcher_({Change::kShortened, name, length, {}});
  return true;
}

std::uint64_t Disk::Used() {
  std::uint64_t used = 0;
  DIR* dir = ::opendir(".");
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      used += static_cast<std::uint64_t>(st.st_size);
    }
  }
  ::closedir(dir);
  return used;
}

}  // namespace sim
