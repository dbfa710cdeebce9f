// The platform calls of platform/files.h, on the running machine's disk.
#include "platform/files.h"

#include "sim/disk.h"
#include "sim/kernel.h"
#include "sim/machine.h"

namespace {
// Looked up anew on each call, so the same functions serve whichever board is current.
sim::Disk& TheDisk() { return sim::Machine::Current().Disk(); }
}  // namespace

FileHandle FileOpen(const char* name, FileMode mode) { return TheDisk().Open(name, mode); }

std::int32_t FileRead(FileHandle file, void* buffer, std::int32_t size) {
  return TheDisk().Read(file, buffer, size);
}

// The data goes to the disk first; then the calling task sleeps for the ticks the disk asks, which
// lets other tasks run meanwhile. The host and interrupt routines have no task to put to sleep, so
// they skip the delay. The result is fixed before it.
std::int32_t FileWrite(FileHandle file, const void* data, std::int32_t size) {
  sim::Machine& machine = sim::Machine::Current();
  const std::int32_t written = machine.Disk().Write(file, data, size);
  sim::Kernel& kernel = machine.Kernel();
  if (const unsigned long ticks = machine.Disk().WriteTicks();
      ticks > 0 && !kernel.InHostContext() && !kernel.InInterrupt()) {
    kernel.DelayTicks(ticks);
  }
  return written;
}

bool FileSeek(FileHandle file, std::int64_t offset) { return TheDisk().Seek(file, offset); }

bool FileClose(FileHandle file) { return TheDisk().Close(file); }

std::int64_t FileSize(const char* name) { return TheDisk().Size(name); }

bool FileShorten(const char* name, std::int64_t length) { return TheDisk().Shorten(name, length); }
