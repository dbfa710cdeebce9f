// The board's disk files as a run's checks read them, and as its disk:
// section writes them, whichever storage the disk keeps them on: a folder
// disk's are the current folder's.
#pragma once

#include <string>

#include "sim/disk.h"

namespace scenario {

enum class BoardFile { kRead, kMissing, kUnreadable };

// kUnreadable: the problem, to follow the file's name.
BoardFile ReadBoardFile(const sim::Disk& disk, const std::string& name, std::string* bytes,
                        std::string* problem);
bool WriteBoardFile(sim::Disk& disk, const std::string& name, const std::string& bytes,
                    std::string* problem);

}  // namespace scenario
