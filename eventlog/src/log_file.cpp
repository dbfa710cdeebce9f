#include "eventlog/log_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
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
  enum Stop {
    kEnd,         // at the end of the file, after a complete record
    kCutShort,    // the end of the file came inside a record
    kDamaged,     // a record that cannot be read, before the end
    kUnreadable,  // the file could not be opened or read
  };
  std::int32_t records = 0;
  std::int64_t end = 0;  // byte just past the last complete record
  Stop stop = kEnd;
};

// Reads records until one fails, whether at the end of the file or on a
// damaged record or an unreadable file: the count is the number of
// complete records before that.
Scan CountRecords(const char* name) {
  Scan scan;
  record::FileSource file(name);
  for (;;) {
    const std::int64_t start = file.Taken();
    RecordReader::Skip(file);
    if (!file.Good()) {
      if (file.Bad()) {
        scan.stop = Scan::kUnreadable;
      } else if (file.Eof()) {
        scan.stop = file.Taken() > start ? Scan::kCutShort : Scan::kEnd;
      } else {
        scan.stop = Scan::kDamaged;
      }
      return scan;
    }
    ++scan.records;
    scan.end = file.Taken();
  }
}

// Appends the file's bytes from offset on to the file "<stem>.bad" beside
// it. True only if every one of them got there.
bool SaveRest(const char* name, std::int64_t offset) {
  try {
    std::ifstream in(name, kRead);
    in.seekg(offset);
    std::filesystem::path side(name);
    side.replace_extension(".bad");
    std::ofstream out(side, kAppend);
    constexpr std::streamsize kChunk = 1 << 16;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    while (in && out) {
      in.read(chunk.get(), kChunk);
      out.write(chunk.get(), in.gcount());
    }
    out.close();
    return in.eof() && !in.bad() && !out.fail();
  } catch (...) {
    return false;
  }
}

}  // namespace

LogFile::LogFile(const char* name) {
  fileName = HeapCopy(name);
  std::ofstream(fileName, kAppend).close();
  const Scan scan = CountRecords(fileName);
  count = scan.records;
  // What follows the last complete record goes, so that later records come
  // right after it and read back: a tail that ran into the end of the file
  // (an append that never finished) is dropped, a damaged record and all
  // after it are kept aside first. A file that could not be read is left
  // alone.
  const bool cut =
      scan.stop == Scan::kCutShort ||
      (scan.stop == Scan::kDamaged && SaveRest(fileName, scan.end));
  if (cut) {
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
