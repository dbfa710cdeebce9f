// The board's disk under the fault model: the files of the host folder that
// is current while the board runs (--disk sets it), or files held in memory
// for runs nobody looks at from outside. The disk outlives a power cut: a
// host that cuts the power and powers the board on again hands the same Disk
// to the next machine, faults and counts and all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "sim/disk_faults.h"
#include "sim/observers.h"

// An open file; each kind of storage keeps its own kind.
struct DiskFile {
  virtual ~DiskFile() = default;
  std::string name;
  FileMode mode = FileMode::kRead;
  bool released = false;  // by a power-off
};

namespace sim {

// A write the board asks for, as it asked.
struct DiskWrite {
  std::string_view name;
  const char* data = nullptr;
  std::int32_t size = 0;
};

// Where a disk keeps its files: the fault model and the watchers are the
// Disk's, and see the same on every storage.
class DiskStorage {
 public:
  virtual ~DiskStorage() = default;
  // Null with errno set if the name cannot be opened so.
  virtual std::unique_ptr<DiskFile> Open(const char* name, FileMode mode) = 0;
  virtual std::int32_t Read(DiskFile& file, void* buffer, std::int32_t size) = 0;
  // The whole of it, or false.
  virtual bool Write(DiskFile& file, const char* data, std::int64_t size) = 0;
  // Where the file's next byte goes, -1 if that cannot be told.
  virtual std::int64_t Position(DiskFile& file) = 0;
  // Writes a storage holds back go to their files.
  virtual void Settle() {}
  virtual bool Seek(DiskFile& file, std::int64_t offset) = 0;
  // keep: the file is likely opened again soon.
  virtual bool Close(std::unique_ptr<DiskFile> file, bool keep) = 0;
  // The power goes: the file can no longer reach the disk, and nothing kept
  // open stays.
  virtual void Release(DiskFile& file) = 0;
  virtual void ReleaseKept() {}
  // The process moved to another folder holding copies of the files: the
  // open file now refers to its name there.
  virtual bool Reopen(DiskFile&) { return true; }
  // The open file's host descriptors (null: those kept for a next open).
  virtual void AddDescriptors(const DiskFile*, std::vector<int>*) const {}
  virtual std::int64_t Size(const char* name) = 0;
  virtual bool Truncate(const char* name, std::int64_t length) = 0;
  // Bytes in all the files.
  virtual std::uint64_t Used() = 0;
};

// The files of a disk nobody looks at from outside, by name.
class MemoryStorage;

class Disk {
 public:
  enum class Kind { kFolder, kMemory };
  explicit Disk(Kind kind = Kind::kFolder);
  ~Disk();
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  DiskFaults& Faults() { return faults_; }

  bool InMemory() const { return memory_ != nullptr; }
  // A memory disk's files as the host sees them, outside the board's calls
  // and the fault model: a file's bytes (null if there is none), and a file
  // made or replaced.
  const std::string* Held(const std::string& name) const;
  void Place(const std::string& name, std::string bytes);

  // A slow drive: each write keeps its task waiting this many ticks once its
  // bytes are down, and the other tasks run meanwhile (0: writes take no
  // virtual time, as the board's flash disk).
  void SetWriteTicks(unsigned long ticks) { write_ticks_ = ticks; }
  unsigned long WriteTicks() const { return write_ticks_; }

  // Told of every write the board asks for, before the fault model sees it;
  // the id removes that observer only.
  int AddWriteObserver(Observers<DiskWrite>::Observer observer) { return writes_.Add(std::move(observer)); }
  void RemoveWriteObserver(int id) { writes_.Remove(id); }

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
  int AddChangeObserver(Observers<Change>::Observer observer) { return changes_.Add(std::move(observer)); }
  void RemoveChangeObserver(int id) { changes_.Remove(id); }

  // A machine takes the disk at power-on; on_cut runs inside the write that
  // the power goes in, once its kept bytes are on the disk. One machine at a
  // time: a power-on before the last one's power-off cannot go on.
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
  // descriptors kept for the next open are let go. A memory disk's files
  // go with the process.
  bool ReopenHere();
  // Every host descriptor the disk holds.
  std::vector<int> Descriptors() const;

 private:
  bool Known(FileHandle file) const;
  // A write that the watchers hear of or the fault model has a say in.
  std::int32_t WriteWatched(FileHandle file, const void* data, std::int32_t size);
  void Forget(FileHandle file);
  void ForgetAll();

  std::unique_ptr<DiskStorage> storage_;
  MemoryStorage* memory_ = nullptr;  // the storage, when it is memory
  DiskFaults faults_;
  unsigned long write_ticks_ = 0;
  Observers<DiskWrite> writes_;
  Observers<Change> changes_;
  // One owner, not a list: the cut ends the owning machine's run inside the
  // write, and a second machine told of it would cut a board not powered.
  std::function<void()> on_cut_;
  bool powered_ = false;
  std::vector<FileHandle> open_;
  std::int64_t counts_[kDiskOpKinds] = {};
};

}  // namespace sim
