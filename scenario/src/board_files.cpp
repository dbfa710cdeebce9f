/*
 * Reads and writes a board file by asking the disk first whether it is in memory, and otherwise
 * going to the host's file system by the bare name, relative to the current folder.
 */
#include "scenario/board_files.h"

#include <filesystem>

#include "host/files.h"

namespace scenario {

namespace {

// A disk file the board wrote: the board's disk is small.
constexpr std::size_t kMaxDiskFileBytes = 64u << 20;

}  // namespace

BoardFile ReadBoardFile(const sim::Disk& disk, const std::string& name, std::string* bytes,
                        std::string* problem) {
  if (disk.InMemory()) {
    const std::string* held = disk.Held(name);
    // An in-memory file is either held or missing, so kUnreadable comes only from a folder disk,
    // and problem stays untouched here.
    if (!held) return BoardFile::kMissing;
    *bytes = *held;
    return BoardFile::kRead;
  }
  std::error_code ec;
  // Tested before the read, so that an absent file gives kMissing and not a failed read's
  // kUnreadable.
  if (!std::filesystem::exists(name, ec)) return BoardFile::kMissing;
  return host::ReadRegularFile(name, kMaxDiskFileBytes, bytes, problem) ? BoardFile::kRead
                                                                        : BoardFile::kUnreadable;
}

bool WriteBoardFile(sim::Disk& disk, const std::string& name, const std::string& bytes,
                    std::string* problem) {
  if (!disk.InMemory()) return host::WriteRegularFile(name, bytes, problem);
  // Placing reports no failure, so this branch returns true and leaves problem as it was.
  disk.Place(name, bytes);
  return true;
}

}  // namespace scenario
