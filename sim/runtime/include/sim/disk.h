// The board's disk: the files of the host folder that is current while the
// board runs (--disk sets it), under the fault model. The disk outlives a
// power cut: a host that cuts the power and powers the board on again hands
// the same Disk to the next machine, faults and counts and all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "sim/disk_faults.h"

struct DiskFile {
  int fd = -1;
  std::string name;
  FileMode mode = FileMode::kRead;
  // What the name led to at open, and who could open it.
  std::uint64_t device = 0, inode = 0;
  struct Access {
    std::uint32_t mode = 0, uid = 0, gid = 0;
  } access;
};

namespace sim {

class Disk {
 public:
  Disk() = default;
  ~Disk();
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  DiskFaults& Faults() { return faults_; }

  // A slow drive: each write keeps its task waiting this many ticks once its
  // bytes are down, and the other tasks run meanwhile (0: writes take no
  // virtual time, as the board's flash disk).
  void SetWriteTicks(unsigned long ticks) { write_ticks_ = ticks; }
  unsigned long WriteTicks() const { return write_ticks_; }

  // Told of every write the board asks for, before the fault model sees it.
  using WriteWatcher = std::function<void(const std::string& name, const char* data, std::int32_t size)>;
  void WatchWrites(WriteWatcher watcher) { watcher_ = std::move(watcher); }

  // Told of what reached a file once the fault model has had its say: the
  // bytes a write kept and where they went, an open for writing (one that
  // emptied the file is kEmptied), a close of a file opened for writing, a
  // shortening.
  struct Change {
    enum Kind { kWrite, kOpened, kEmptied, kClosed, kShortened } kind = kWrite;
    std::string_view name;
    // kWrite: where the bytes went, -1 at the end of the file; kShortened:
    // the new length; kClosed: 1 if the close succeeded, else 0.
    std::int64_t offset = 0;
    std::string_view bytes;
  };
  using ChangeWatcher = std::function<void(const Change& change)>;
  void WatchChanges(ChangeWatcher watcher) { change_watcher_ = std::move(watcher); }

  // A machine takes the disk at power-on; on_cut runs inside the write that
  // the power goes in, once its kept bytes are on the disk.
  void PowerOn(std::function<void()> on_cut);
  // Nothing reaches the disk from now on, and every handle still open is
  // released (a handle's later close only forgets it).
  void PowerOff();
  bool Powered() const { return powered_; }

  // Operations that reached the disk since power-on, of each kind.
  std::int64_t Count(DiskOp op) const { return counts_[static_cast<int>(op)]; }

  // The platform calls of platform/files.h.
  FileHandle Open(const char* name, FileMode mode);
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size);
  std::int32_t Write(FileHandle file, const void* data, std::int32_t size);
  bool Seek(FileHandle file, std::int64_t offset);
  bool Close(FileHandle file);
  std::int64_t Size(const char* name);
  bool Shorten(const char* name, std::int64_t length);

  // The process moved to another folder holding copies of the files: each
  // open handle now refers to its name there, at the same offset, and the
  // descriptors kept for the next open are let go.
  bool ReopenHere();
  // Every descriptor the disk holds.
  std::vector<int> Descriptors() const;

 private:
  // The program appends a record as an open, a few writes and a close: a
  // closed append handle keeps its descriptor for the next open of the
  // same name, as long as the name still leads to the same file.
  struct Kept {
    std::string name;
    int fd;
    std::uint64_t device, inode;
    DiskFile::Access access;
  };
  std::optional<Kept> TakeKept(const char* name);
  void Keep(const DiskFile& file);
  void CloseKept();

  bool Known(FileHandle file) const;
  void Forget(FileHandle file);
  void ForgetAll();
  // Bytes in the regular files of the folder.
  static std::uint64_t Used();

  DiskFaults faults_;
  unsigned long write_ticks_ = 0;
  WriteWatcher watcher_;
  ChangeWatcher change_watcher_;
  std::function<void()> on_cut_;
  bool powered_ = false;
  std::vector<FileHandle> open_;
  std::vector<Kept> kept_;
  std::int64_t counts_[kDiskOpKinds] = {};
};

}  // namespace sim
