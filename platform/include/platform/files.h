/// @file
/// The target's file system: files by name on the board's disk.
///
/// Bytes go to and from a file as they are; a writer puts its own line
/// ends. Only regular files open. No call is fatal: a failure shows in its
/// result, and a handle that is null, closed or never opened fails as any
/// other. No call blocks: writes take no virtual time (on a slow drive, as
/// a test may make the disk, FileWrite keeps its task delayed a few ticks
/// once its bytes are down). A scenario or the explorer may fail any call,
/// fill the disk or cut the power inside a write; after a power cut every
/// call fails.
#pragma once

#include <cstdint>

struct DiskFile;
using FileHandle = DiskFile*;

enum class FileMode {
  kAppend,    ///< created if missing; every write goes to the end
  kRead,      ///< from the start; the file must exist
  kTruncate,  ///< created if missing, emptied
};

/// Opens the file; null when it cannot be opened.
FileHandle FileOpen(const char* name, FileMode mode);
/// Reads up to size bytes into buffer: the number read, 0 at the end of the
/// file, -1 on a read error.
std::int32_t FileRead(FileHandle file, void* buffer, std::int32_t size);
/// Writes size bytes: the number of bytes that reached the file, which can
/// be fewer than size (the disk full, or a short write: write the rest
/// again); -1 on an error.
std::int32_t FileWrite(FileHandle file, const void* data, std::int32_t size);
/// Reading goes on from this byte of the file. False if it cannot.
bool FileSeek(FileHandle file, std::int64_t offset);
/// Releases the handle whatever happens; false if what was written may not
/// all have reached the disk.
bool FileClose(FileHandle file);

/// The file's length in bytes, or -1 if there is no such regular file.
std::int64_t FileSize(const char* name);
/// Cuts the file to length bytes (never longer). False if it cannot.
bool FileShorten(const char* name, std::int64_t length);
