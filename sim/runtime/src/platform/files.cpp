// The platform calls of platform/files.h, on the running machine's disk.
#include "platform/files.h"

#include "sim/disk.h"
#include "sim/machine.h"

namespace {
sim::Disk& TheDisk() { return sim::Machine::Current().GetDisk(); }
}  // namespace

FileHandle FileOpen(const char* name, FileMode mode) { return TheDisk().Open(name, mode); }

std::int32_t FileRead(FileHandle file, void* buffer, std::int32_t size) {
  return TheDisk().Read(file, buffer, size);
}

std::int32_t FileWrite(FileHandle file, const void* data, std::int32_t size) {
  return TheDisk().Write(file, data, size);
}

bool FileSeek(FileHandle file, std::int64_t offset) { return TheDisk().Seek(file, offset); }

bool FileClose(FileHandle file) { return TheDisk().Close(file); }

std::int64_t FileSize(const char* name) { return TheDisk().Size(name); }

bool FileShorten(const char* name, std::int64_t length) { return TheDisk().Shorten(name, length); }
