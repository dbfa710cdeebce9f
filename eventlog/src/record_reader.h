// The record reader, with the count of bytes it takes, which the log file
// needs to find where its last complete record ends.
#pragma once

#include <cstdint>
#include <istream>

#include "eventlog/log_entry.h"

struct RecordReader {
  // Reads one record into entry as operator>> does; returns the number of
  // bytes taken from the stream.
  static std::int64_t Read(std::istream& in, LogEntry& entry);
};
