// The log file's records as a scenario writes them onto the disk with their
// stamps, and as the recorder reads them back from a disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/common_options.h"

namespace scenario {

struct StampedRecord {
  std::string text;
  host::ClockTime stamp;
  bool operator==(const StampedRecord&) const = default;
};

// "2003-10-27 14:05:09", as a scenario's board clock is written.
std::string ClockText(const host::ClockTime& t);

// The record in the log's format, as the program writes one at that time:
// the day of the week from the date, no milliseconds.
std::string RecordBytes(const StampedRecord& record);

// Where each whole record of a log ends, in order; the rest of the bytes,
// after the last of them, is no whole record. A record whose last line end
// the end of the file cuts short is not whole, though it reads.
std::vector<std::size_t> RecordEnds(const std::string& bytes);

// The texts of the records of a log, as the program's reader reads them.
std::vector<std::string> RecordTexts(const std::string& bytes);

// The records of a log, if writing them again gives exactly these bytes; a
// damaged, cut or hand-made log gives none.
std::optional<std::vector<StampedRecord>> ReadBackRecords(const std::string& bytes);

}  // namespace scenario
