// Arbitrary bytes as a log file: the start-up scan, which skips whole
// records straight from its read chunks, and the record reader on a stream
// must find the same number of records and the same end of the readable
// part, or the count and the listing part ways.
//
// An input that starts with 0xFF is moved to just before the end of the
// scan's first 64 KiB chunk, behind complete records, by its second byte.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "eventlog/record_format.h"
#include "log_folder.h"

namespace {

using fuzzlog::Check;
using fuzzlog::logName;

// One record of exactly size bytes (26 to 124): one-digit numbers.
std::string RecordOf(std::size_t size) {
  return std::string(size - 26, 'p') + "\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n";
}

// Complete records that fill exactly size bytes (0, or 26 and more).
std::string Padding(std::size_t size) {
  std::string bytes;
  while (size > 124 + 26) {
    bytes += RecordOf(124);
    size -= 124;
  }
  if (size > 124) {
    bytes += RecordOf(size / 2);
    size -= size / 2;
  }
  if (size > 0) bytes += RecordOf(size);
  return bytes;
}

void Compare(const std::string& bytes) {
  std::size_t records = 0;
  std::streamoff end = 0;
  {
    std::istringstream in(bytes, std::ios::binary);
    LogEntry entry;
    // As the scan counts: a record that meets the end of the file is not
    // complete, even where it reads without a failure.
    while (in >> entry && in.good()) {
      ++records;
      end = in.tellg();
    }
  }
  // Start-up cuts the file back to the end of its readable part, the rest
  // kept aside or dropped.
  LogFile log(logName.c_str());
  Check(!log.Damaged());
  Check(static_cast<std::size_t>(log.Count()) == records);
  Check(static_cast<std::streamoff>(std::filesystem::file_size(logName)) == end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzlog::MakeFolder("scan-agreement-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && data[0] == 0xFF) {
    bytes = Padding((1 << 16) - 26 - data[1]) + bytes.substr(2);
  }
  fuzzlog::RunOnLog(bytes, Compare);
  return 0;
}
