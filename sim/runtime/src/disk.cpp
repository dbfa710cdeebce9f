#include "sim/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "sim/host_hooks.h"

namespace sim {

namespace {

// Whole writes; false on an error.
bool WriteAll(int fd, const char* data, std::int64_t size) {
  // A write may take only part: if 60 of 100 bytes go, the next round starts at data + 60 with 40
  // left. Zero progress counts as an error, or the loop might never end. On false, earlier rounds'
  // bytes are already in the file.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

struct HostFile : DiskFile {
  int fd = -1;
  // An append's writes not yet given to the host: a record reaches the
  // host file in one write at its close, never a part of it. If giving
  // them failed, the error, for the file's next write or its close.
  std::string held;
  int failed = 0;
  // A reading's bytes brought from the host ahead of the board's reads,
  // from ahead_at to ahead_end.
  std::unique_ptr<char[]> ahead;
  std::int32_t ahead_at = 0, ahead_end = 0;
  // What the name led to at open, and who could open it.
  std::uint64_t device = 0, inode = 0;
  // TakeKept compares these with the file's present state before it reuses the descriptor.
  struct Access {
    std::uint32_t mode = 0, uid = 0, gid = 0;
  } access;
};

// The cast is unchecked. It holds because a Disk keeps one storage for life, so a handle comes
// back to the storage that made it.
HostFile& Host(DiskFile& file) { return static_cast<HostFile&>(file); }

// The files of the current folder.
class FolderStorage final : public DiskStorage {
 public:
  ~FolderStorage() override { ReleaseKept(); }

  std::unique_ptr<DiskFile> Open(const char* name, FileMode mode) override {
    const HostFile* checked = std::exchange(checked_, nullptr);
    Settle();
    if (mode == FileMode::kTruncate) DropAhead();
    if (mode == FileMode::kAppend) {
      if (std::unique_ptr<HostFile> kept = TakeKept(name, checked)) return kept;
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
    auto file = std::make_unique<HostFile>();
    file->name = name;
    file->mode = mode;
    file->fd = fd;
    file->device = static_cast<std::uint64_t>(st.st_dev);
    file->inode = static_cast<std::uint64_t>(st.st_ino);
    file->access = {st.st_mode, st.st_uid, st.st_gid};
    return file;
  }

  // A listing reads in small pieces: the host is asked in large ones, and
  // each read gets what a read of the host file itself would.
  std::int32_t Read(DiskFile& file, void* buffer, std::int32_t size) override {
    Settle();
    HostFile& host = Host(file);
    if (host.mode != FileMode::kRead || size >= kAhead) return ReadHost(host.fd, buffer, size);
    auto* into = static_cast<char*>(buffer);
    std::int32_t got = 0;
    while (got < size) {
      if (host.ahead_at == host.ahead_end) {
        if (!host.ahead) {
          host.ahead.reset(new char[kAhead]);
          reading_.push_back(&host);
        }
        const std::int32_t n = ReadHost(host.fd, host.ahead.get(), kAhead);
        if (n < 0) return got > 0 ? got : -1;
        host.ahead_at = 0;
        host.ahead_end = n;
        if (n == 0) break;
      }
      const std::int32_t n = std::min(size - got, host.ahead_end - host.ahead_at);
      std::memcpy(into + got, host.ahead.get() + host.ahead_at, static_cast<std::size_t>(n));
      host.ahead_at += n;
      got += n;
    }
    return got;
  }

  bool Write(DiskFile& file, const char* data, std::int64_t size) override {
    checked_ = nullptr;
    DropAhead();
    HostFile& host = Host(file);
    // Only an append is held, and only as much as a record or two.
    if (host.mode != FileMode::kAppend || host.failed != 0 ||
        static_cast<std::size_t>(size) > kHeldLimit - host.held.size()) {
      return Give(host) && WriteAll(host.fd, data, size);
    }
    if (host.held.empty()) holding_.push_back(&host);
    host.held.append(data, static_cast<std::size_t>(size));
    return true;
  }

  void Settle() override {
    const int error = errno;
    for (HostFile* host : holding_) {
      if (!WriteAll(host->fd, host->held.data(), static_cast<std::int64_t>(host->held.size()))) {
        host->failed = errno != 0 ? errno : EIO;
      }
      host->held.clear();
    }
    holding_.clear();
    errno = error;
  }

  std::int64_t Position(DiskFile& file) override {
    Settle();
    const std::int64_t at = ::lseek(Host(file).fd, 0, SEEK_CUR);
    return at < 0 ? at : at - (Host(file).ahead_end - Host(file).ahead_at);
  }

  bool Seek(DiskFile& file, std::int64_t offset) override {
    Settle();
    Host(file).ahead_at = Host(file).ahead_end = 0;
    return ::lseek(Host(file).fd, static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  bool Close(std::unique_ptr<DiskFile> file, bool keep) override {
    checked_ = nullptr;
    std::unique_ptr<HostFile> host(static_cast<HostFile*>(file.release()));
    Forget(*host);
    const bool given = Give(*host);
    if (keep && given) {
      Keep(std::move(host));
      return true;
    }
    return ::close(host->fd) == 0 && given;
  }

  // What a write kept before the power went is on the disk.
  void Release(DiskFile& file) override {
    checked_ = nullptr;
    HostFile& host = Host(file);
    Give(host);
    Forget(host);
    if (host.fd >= 0) ::close(host.fd);
    host.fd = -1;
  }

  void ReleaseKept() override {
    checked_ = nullptr;
    for (const auto& k : kept_) ::close(k->fd);
    kept_.clear();
  }

  // What the file holds goes to the copy, with the writes after it.
  bool Reopen(DiskFile& file) override {
    checked_ = nullptr;
    HostFile& host = Host(file);
    const int status = ::fcntl(host.fd, F_GETFL);
    const off_t at = ::lseek(host.fd, 0, SEEK_CUR);
    if (status < 0 || at < 0) return false;
    const int fd = ::open(host.name.c_str(), (status & (O_ACCMODE | O_APPEND)) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool moved = ::lseek(fd, at, SEEK_SET) == at && ::dup3(fd, host.fd, O_CLOEXEC) == host.fd;
    ::close(fd);
    return moved;
  }

  void AddDescriptors(const DiskFile* file, std::vector<int>* out) const override {
    // A null file asks for the descriptors of the kept files instead.
    if (file) {
      out->push_back(static_cast<const HostFile*>(file)->fd);
    } else {
      for (const auto& k : kept_) out->push_back(k->fd);
    }
  }

  // The program asks a log's size just before it opens it to append: the
  // one look at the name serves both, if nothing comes between.
  std::int64_t Size(const char* name) override {
    checked_ = nullptr;
    Settle();
    struct stat st {};
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const auto kept =
        std::find_if(kept_.begin(), kept_.end(), [name](const auto& k) { return k->name == name; });
    if (kept != kept_.end() && SameFile(st, **kept)) checked_ = kept->get();
    return st.st_size;
  }

  bool Truncate(const char* name, std::int64_t length) override {
    checked_ = nullptr;
    Settle();
    DropAhead();
    return ::truncate(name, static_cast<off_t>(length)) == 0;
  }

  std::uint64_t Used() override {
    checked_ = nullptr;
    Settle();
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

 private:
  // The program appends a record as an open, a few writes and a close: a
  // closed append handle keeps its descriptor for the next open of the
  // same name, as long as the name still leads to the same file.
  static constexpr std::size_t kKeptLimit = 4;
  // Past this an append's writes go to the host as they come.
  static constexpr std::size_t kHeldLimit = 1 << 16;
  // What a reading asks the host for at a time.
  static constexpr std::int32_t kAhead = 1 << 16;

  static std::int32_t ReadHost(int fd, void* buffer, std::int32_t size) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
      if (n < 0 && errno == EINTR) continue;
      return static_cast<std::int32_t>(n);
    }
  }

  // A write or a cut may change bytes already brought ahead: the readings
  // go back to where the board has read to, and ask the host anew.
  void DropAhead() {
    for (HostFile* host : reading_) {
      if (host->ahead_at < host->ahead_end) {
        ::lseek(host->fd, -static_cast<off_t>(host->ahead_end - host->ahead_at), SEEK_CUR);
      }
      host->ahead_at = host->ahead_end = 0;
    }
  }

  void Forget(HostFile& host) {
    if (host.ahead) reading_.erase(std::find(reading_.begin(), reading_.end(), &host));
    host.ahead.reset();
  }

  // Owner and mode as at the open, so that an open now would be let in.
  static bool SameFile(const struct stat& st, const HostFile& k) {
    return S_ISREG(st.st_mode) && st.st_dev == k.device && st.st_ino == k.inode && st.st_mode == k.access.mode &&
           st.st_uid == k.access.uid && st.st_gid == k.access.gid;
  }

  // checked: the kept file that the last operation, a Size, found the name
  // still leads to.
  std::unique_ptr<HostFile> TakeKept(const char* name, const HostFile* checked) {
    const auto kept =
        std::find_if(kept_.begin(), kept_.end(), [name](const auto& k) { return k->name == name; });
    if (kept == kept_.end()) return nullptr;
    std::unique_ptr<HostFile> k = std::move(*kept);
    kept_.erase(kept);
    if (k.get() == checked) return k;
    struct stat st {};
    if (::stat(name, &st) == 0 && SameFile(st, *k)) return k;
    ::close(k->fd);
    return nullptr;
  }

  // The file's held writes to the host; false if they did not all get
  // there, now or when they were settled.
  bool Give(HostFile& host) {
    if (!host.held.empty()) {
      holding_.erase(std::find(holding_.begin(), holding_.end(), &host));
      if (!WriteAll(host.fd, host.held.data(), static_cast<std::int64_t>(host.held.size()))) {
        host.failed = errno != 0 ? errno : EIO;
      }
      host.held.clear();
    }
    if (host.failed == 0) return true;
    errno = std::exchange(host.failed, 0);
    return false;
  }

  void Keep(std::unique_ptr<HostFile> file) {
    // Two handles on one name may have been open at once; the later one closed replaces the
    // earlier, so a name is kept once at most.
    for (auto k = kept_.begin(); k != kept_.end(); ++k) {
      if ((*k)->name == file->name) {
        ::close((*k)->fd);
        kept_.erase(k);
        break;
      }
    }
    // With a, b, c and d kept, closing e drops a, the one kept longest.
    if (kept_.size() == kKeptLimit) {
      ::close(kept_.front()->fd);
      kept_.erase(kept_.begin());
    }
    kept_.push_back(std::move(file));
  }

  std::vector<std::unique_ptr<HostFile>> kept_;
  std::vector<HostFile*> holding_;  // the open files that hold writes
  std::vector<HostFile*> reading_;  // the open files that read ahead
  const HostFile* checked_ = nullptr;
};

struct MemoryFile : DiskFile {
  // Points into the storage's map and is not owned; closing the file leaves the bytes in place.
  std::string* bytes = nullptr;
  std::int64_t position = 0;
};

MemoryFile& Memory(DiskFile& file) { return static_cast<MemoryFile&>(file); }

}  // namespace

// Names within the disk itself, as a folder's files have.
class MemoryStorage final : public DiskStorage {
 public:
  // The pointer stays good as long as the storage does, since entries are never erased, but the
  // text behind it changes with later writes.
  const std::string* Held(const std::string& name) const {
    const auto f = files_.find(name);
    return f == files_.end() ? nullptr : &f->second;
  }
  // Replaces the text within the existing entry, so handles already open on the name see the new
  // bytes.
  void Place(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }

  std::unique_ptr<DiskFile> Open(const char* name, FileMode mode) override {
    const std::string_view n(name);
    // The disk is flat: a name that would be a path or a folder is refused before it could create
    // an entry.
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string_view::npos) {
      errno = ENOENT;
      return nullptr;
    }
    auto found = files_.find(n);
    if (found == files_.end()) {
      if (mode == FileMode::kRead) {
        errno = ENOENT;
        return nullptr;
      }
      found = files_.emplace(std::string(n), std::string()).first;
    }
    if (mode == FileMode::kTruncate) found->second.clear();
    auto file = std::make_unique<MemoryFile>();
    file->name = found->first;
    file->mode = mode;
    file->bytes = &found->second;
    return file;
  }

  std::int32_t Read(DiskFile& file, void* buffer, std::int32_t size) override {
    MemoryFile& f = Memory(file);
    if (f.mode != FileMode::kRead) {
      errno = EBADF;
      return -1;
    }
    const auto length = static_cast<std::int64_t>(f.bytes->size());
    // With 10 bytes held and position 8, a read of 5 gives 2; at position 12 the difference is
    // negative and the clamp gives 0, the end of the file. Disk::Read has refused negative sizes,
    // which clamp could not take.
    const std::int64_t n = std::clamp<std::int64_t>(length - f.position, 0, size);
    if (n > 0) std::memcpy(buffer, f.bytes->data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    return static_cast<std::int32_t>(n);
  }

  bool Write(DiskFile& file, const char* data, std::int64_t size) override {
    MemoryFile& f = Memory(file);
    if (f.mode == FileMode::kRead) {
      errno = EBADF;
      return false;
    }
    const auto n = static_cast<std::size_t>(size);
    std::string& bytes = *f.bytes;
    if (f.mode == FileMode::kAppend) {
      bytes.append(data, n);
      return true;
    }
    const auto at = static_cast<std::size_t>(f.position);
    // A seek past the end leaves a gap, which is filled with zero bytes as in a host file.
    if (bytes.size() < at) bytes.resize(at, '\0');
    // Overwrites what overlaps and adds the rest: 5 bytes at position 4 of a 6-byte file replace 2
    // and leave it 9 long.
    bytes.replace(at, std::min(n, bytes.size() - at), data, n);
    f.position += size;
    return true;
  }

  std::int64_t Position(DiskFile& file) override { return Memory(file).position; }

  bool Seek(DiskFile& file, std::int64_t offset) override {
    Memory(file).position = offset;
    return true;
  }

  bool Close(std::unique_ptr<DiskFile>, bool) override { return true; }
  void Release(DiskFile&) override {}

  std::int64_t Size(const char* name) override {
    const auto f = files_.find(std::string_view(name));
    return f == files_.end() ? -1 : static_cast<std::int64_t>(f->second.size());
  }

  bool Truncate(const char* name, std::int64_t length) override {
    const auto f = files_.find(std::string_view(name));
    if (f == files_.end()) return false;
    // Only ever shortens; a length at or past the end succeeds and changes nothing.
    if (static_cast<std::size_t>(length) < f->second.size()) f->second.resize(static_cast<std::size_t>(length));
    return true;
  }

  std::uint64_t Used() override {
    std::uint64_t used = 0;
    for (const auto& [name, bytes] : files_) used += bytes.size();
    return used;
  }

 private:
  // A map's elements stay put, so an open file holds on to its bytes.
  std::map<std::string, std::string, std::less<>> files_;
};

Disk::Disk(Kind kind) {
  if (kind == Kind::kMemory) {
    auto memory = std::make_unique<MemoryStorage>();
    // Borrowed from storage_, for Held and Place; it stays null for a folder, where Held finds
    // nothing and Place does nothing.
    memory_ = memory.get();
    storage_ = std::move(memory);
  } else {
    storage_ = std::make_unique<FolderStorage>();
  }
}

Disk::~Disk() {
  // PowerOff has to come first: it closes the descriptors, while ForgetAll merely deletes the
  // handles.
  PowerOff();
  ForgetAll();
}

const std::string* Disk::Held(const std::string& name) const { return memory_ ? memory_->Held(name) : nullptr; }

void Disk::Place(const std::string& name, std::string bytes) {
  if (memory_) memory_->Place(name, std::move(bytes));
}

void Disk::ForgetAll() {
  for (FileHandle file : open_) delete file;
  open_.clear();
}

void Disk::PowerOn(std::function<void()> on_cut) {
  // A second machine on a powered disk would take the first one's cut.
  if (powered_) CannotGoOn("boardctl: the disk was powered on while another machine holds it");
  // What the last machine left open went with it.
  PowerOff();
  ForgetAll();
  on_cut_ = std::move(on_cut);
  powered_ = true;
  std::fill(std::begin(counts_), std::end(counts_), 0);
}

// Closes what the handles hold but leaves them in open_, so that a late Close still finds and
// frees them. The released mark makes a second call harmless.
void Disk::PowerOff() {
  powered_ = false;
  on_cut_ = nullptr;
  storage_->ReleaseKept();
  for (FileHandle file : open_) {
    if (!file->released) storage_->Release(*file);
    file->released = true;
  }
}

// Compares addresses and never looks behind the pointer, so a handle already closed can be tested
// too.
bool Disk::Known(FileHandle file) const {
  if (!file) return false;
  // From the newest: the file written is most often the one just opened,
  // and a plain loop finds it sooner than the library's unrolled one.
  for (auto k = open_.rbegin(); k != open_.rend(); ++k) {
    if (*k == file) return true;
  }
  return false;
}

void Disk::Forget(FileHandle file) {
  // The handle must be in the list, as erasing end() is undefined; Close asks Known first.
  open_.erase(std::find(open_.begin(), open_.end(), file));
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
  std::unique_ptr<DiskFile> opened = storage_->Open(name, mode);
  if (!opened) return nullptr;
  FileHandle file = opened.release();
  open_.push_back(file);
  if (file->mode != FileMode::kRead && !changes_.Empty()) {
    changes_.Notify({mode == FileMode::kTruncate ? Change::kEmptied : Change::kOpened, file->name, 0, {}});
  }
  return file;
}

std::int32_t Disk::Read(FileHandle file, void* buffer, std::int32_t size) {
  if (!powered_ || !Known(file) || file->released || size < 0) {
    errno = EIO;
    return -1;
  }
  ++counts_[static_cast<int>(DiskOp::kRead)];
  if (faults_.Before(DiskOp::kRead).what != DiskFaults::Verdict::kGo) {
    errno = EIO;
    return -1;
  }
  return storage_->Read(*file, buffer, size);
}

std::int32_t Disk::Write(FileHandle file, const void* data, std::int32_t size) {
  if (!powered_ || !Known(file) || file->released || size < 0) {
    errno = EIO;
    return -1;
  }
  ++counts_[static_cast<int>(DiskOp::kWrite)];
  // As in every run but the fault tests: nobody to tell, nothing to decide,
  // no wait that lets the host look at the file while a record is held.
  if (writes_.Empty() && changes_.Empty() && !faults_.WritesArmed() && write_ticks_ == 0) {
    return storage_->Write(*file, static_cast<const char*>(data), size) ? size : -1;
  }
  return WriteWatched(file, data, size);
}

std::int32_t Disk::WriteWatched(FileHandle file, const void* data, std::int32_t size) {
  if (!writes_.Empty()) writes_.Notify({file->name, static_cast<const char*>(data), size});
  const DiskFaults::Verdict verdict = faults_.BeforeWrite(size, faults_.Limited() ? storage_->Used() : 0);
  if (verdict.what == DiskFaults::Verdict::kFail) {
    errno = faults_.Limited() ? ENOSPC : EIO;
    return -1;
  }
  const bool written = storage_->Write(*file, static_cast<const char*>(data), verdict.bytes);
  if (write_ticks_ > 0) storage_->Settle();
  if (!changes_.Empty() && written && verdict.bytes > 0) {
    // An appending handle writes at the end, which the observers know.
    const std::int64_t end = file->mode == FileMode::kAppend ? -1 : storage_->Position(*file);
    changes_.Notify({Change::kWrite, file->name, end < 0 ? -1 : end - verdict.bytes,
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
  if (!powered_ || !Known(file) || file->released || offset < 0) return false;
  return storage_->Seek(*file, offset);
}

bool Disk::Close(FileHandle file) {
  if (!Known(file)) return false;
  Forget(file);
  std::unique_ptr<DiskFile> closing(file);
  if (closing->released) return false;
  const std::string name = closing->name;
  const FileMode mode = closing->mode;
  ++counts_[static_cast<int>(DiskOp::kClose)];
  const bool fault = faults_.Before(DiskOp::kClose).what != DiskFaults::Verdict::kGo;
  const bool closed = storage_->Close(std::move(closing), !fault && powered_ && mode == FileMode::kAppend);
  if (fault) errno = EIO;
  if (mode != FileMode::kRead && !changes_.Empty()) {
    changes_.Notify({Change::kClosed, name, closed && !fault ? 1 : 0, {}});
  }
  return closed && !fault;
}

bool Disk::ReopenHere() {
  // Kept descriptors are dropped, not reopened. A failure below stops at once, with the handles
  // before it already moved.
  storage_->ReleaseKept();
  for (FileHandle file : open_) {
    if (!file->released && !storage_->Reopen(*file)) return false;
  }
  return true;
}

std::vector<int> Disk::Descriptors() const {
  // Whoever hands the descriptors on (a fork) finds every write in its file.
  storage_->Settle();
  std::vector<int> out;
  for (FileHandle file : open_) {
    if (!file->released) storage_->AddDescriptors(file, &out);
  }
  storage_->AddDescriptors(nullptr, &out);
  return out;
}

std::int64_t Disk::Size(const char* name) {
  if (!powered_) return -1;
  return storage_->Size(name);
}

bool Disk::Shorten(const char* name, std::int64_t length) {
  const std::int64_t size = Size(name);
  if (size < 0 || length < 0) return false;
  if (length >= size) return true;
  if (!storage_->Truncate(name, length)) return false;
  if (!changes_.Empty()) changes_.Notify({Change::kShortened, name, length, {}});
  return true;
}

}  // namespace sim
