#include "eventlog/log_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "eventlog/record_format.h"
#include "heap_text.h"
#include "record_reader.h"

namespace {

// The target's text files are CR LF files; the host's runtime must not
// translate anything, so the record format writes and reads the bytes.
constexpr std::ios::openmode kAppend = std::ios::binary | std::ios::app;
constexpr std::ios::openmode kRead = std::ios::binary | std::ios::in;
constexpr std::ios::openmode kTruncate =
    std::ios::binary | std::ios::out | std::ios::trunc;

struct Scan {
  std::int32_t records = 0;
  std::int64_t end = 0;   // byte just past the last complete record
  bool cutShort = false;  // the end of the file came inside a record
};

// Reads records until one fails, whether at the end of the file or on a
// damaged record or an unreadable file: the count is the number of
// complete records before that.
Scan CountRecords(const char* name) {
  Scan scan;
  record::FileSource file(name);
  LogEntry scratch;
  for (;;) {
    const std::int64_t start = file.Taken();
    RecordReader::Read(file, scratch);
    if (!file.Good()) {
      scan.cutShort = file.Eof() && file.Taken() > start;
      return scan;
    }
    ++scan.records;
    scan.end = file.Taken();
  }
}

}  // namespace

LogFile::LogFile(const char* name) {
  fileName = HeapCopy(name);
  std::ofstream(fileName, kAppend).close();
  const Scan scan = CountRecords(fileName);
  count = scan.records;
  // Only a tail that ran into the end of the file is cut: an append that
  // never finished. A damaged record before the end stays as it is; the
  // count stops in front of it.
  if (scan.cutShort) {
    std::error_code ignored;
    std::filesystem::resize_file(
        fileName, static_cast<std::uintmax_t>(scan.end), ignored);
  }
  lock = NewSemaphore(kResourceSemaphore, 1, 0, "logObjSem");
}

LogFile::~LogFile() {
  delete[] fileName;
  FreeSemaphore(&lock);
}

void LogFile::Append(const LogEntry& entry) {
  WaitSemaphore(lock);
  std::error_code sizeError;
  std::uintmax_t before = std::filesystem::file_size(fileName, sizeError);
  if (sizeError == std::errc::no_such_file_or_directory) {
    before = 0;
    sizeError.clear();
  }
  std::ofstream out(fileName, kAppend);
  if (out.is_open()) {
    out << entry;
    out.close();
    if (!out.fail()) {
      ++count;
    } else if (!sizeError) {
      // Part of a record would garble every record after it.
      std::error_code ignored;
      std::filesystem::resize_file(fileName, before, ignored);
    }
  }
  SignalSemaphore(lock);
}

void LogFile::ReadAll(LogEntry* entries, std::int32_t capacity) {
  WaitSemaphore(lock);
  std::ifstream in(fileName, kRead);
  const std::int32_t n = std::min(count, capacity);
  for (std::int32_t i = 0; i < n; ++i) in >> entries[i];
  in.close();
  SignalSemaphore(lock);
}

std::int32_t LogFile::Count() const { return count; }

void LogFile::Clear() {
  WaitSemaphore(lock);
  std::ofstream out(fileName, kTruncate);
  if (out.is_open()) count = 0;
  out.close();
  SignalSemaphore(lock);
}
