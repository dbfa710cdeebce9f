#include "eventlog/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "disk_stream.h"
#include "eventlog/record_format.h"
#include "heap_text.h"
#include "record_reader.h"

namespace {

// A text line of 98 characters and eight five-digit numbers, with their
// line ends.
constexpr std::size_t kLongestRecord = record::kTextLimit + 2 + 8 * (5 + 2);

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
  std::string reason;  // kUnreadable: why
};

// Reads records until one fails, whether at the end of the file or on a
// damaged record or an unreadable file: the count is the number of
// complete records before that.
Scan CountRecords(const char* name) {
  Scan scan;
  errno = 0;
  record::FileSource file(name);
  for (;;) {
    const std::int64_t start = file.Taken();
    RecordReader::Skip(file);
    if (!file.Good()) {
      if (file.Bad()) {
        scan.stop = Scan::kUnreadable;
        scan.reason = errno != 0 ? std::strerror(errno) : "a failed read";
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

// What an append cut short leaves: the start of a record as the writer
// lays it out, a text line of at most 98 characters and then number lines,
// each line ended by CR LF, the last one perhaps unfinished. Anything else
// at the end of the file was not written by an append.
bool IsUnfinishedRecord(std::string_view rest) {
  std::size_t at = 0;
  // A line of the allowed bytes, up to limit of them; then its line end or
  // the end of the rest. False if neither follows.
  auto line = [&](std::size_t limit, auto allowed) {
    const std::size_t start = at;
    while (at < rest.size() && at - start < limit && allowed(rest, at)) ++at;
    if (at == rest.size()) return true;
    if (rest[at] != '\r') return false;
    ++at;
    if (at == rest.size()) return true;
    if (rest[at] != '\n') return false;
    ++at;
    return at - start > 2 || limit == record::kTextLimit;
  };
  auto textByte = [](std::string_view r, std::size_t i) {
    return r[i] != '\r' && r[i] != '\n' && r[i] != '\0';
  };
  // Digits with no leading zero, up to 65535: a start of a written number.
  auto digit = [](std::string_view r, std::size_t i) {
    if (!record::IsDigit(r[i])) return false;
    std::size_t first = i;
    while (first > 0 && record::IsDigit(r[first - 1])) --first;
    if (r[first] == '0' && i > first) return false;
    std::uint32_t value = 0;
    for (std::size_t k = first; k <= i; ++k) {
      value = value * 10 + static_cast<std::uint32_t>(r[k] - '0');
    }
    return value <= record::kNumberMax;
  };
  if (!line(record::kTextLimit, textByte)) return false;
  int field = 0;
  for (; field < 8 && at < rest.size(); ++field) {
    if (!line(5, digit)) return false;
  }
  return at == rest.size() && !(field == 8 && rest.back() == '\n');
}

// The file's bytes from offset on, if there are at most limit of them.
std::optional<std::string> Tail(const char* name, std::int64_t offset,
                                std::size_t limit) {
  const FileHandle in = FileOpen(name, FileMode::kRead);
  if (in == nullptr) return {};
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  bool failed = !FileSeek(in, offset);
  while (!failed && got < bytes.size()) {
    const std::int32_t n = FileRead(in, bytes.data() + got,
                                    static_cast<std::int32_t>(bytes.size() - got));
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  FileClose(in);
  if (failed || got > limit) return {};
  bytes.resize(got);
  return bytes;
}

std::string Reason(const char* otherwise) {
  return errno != 0 ? std::strerror(errno) : otherwise;
}

// Appends the file's bytes from offset on to the file "<stem>.bad" beside
// it. Empty if every one of them got there, else why not; what did get
// there is taken out again.
std::string SaveRest(const char* name, std::int64_t offset) {
  std::filesystem::path sidePath(name);
  sidePath.replace_extension(".bad");
  const std::string side = sidePath.string();
  const std::string shown = sidePath.filename().string();
  const std::int64_t before = std::max<std::int64_t>(FileSize(side.c_str()), 0);
  const FileHandle in = FileOpen(name, FileMode::kRead);
  errno = 0;
  const FileHandle out = FileOpen(side.c_str(), FileMode::kAppend);
  if (out == nullptr) {
    const std::string reason = Reason("cannot be opened");
    if (in != nullptr) FileClose(in);
    return shown + ": " + reason;
  }
  constexpr std::int32_t kChunk = 1 << 16;
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  bool readFailed = in == nullptr || !FileSeek(in, offset);
  bool writeFailed = false;
  errno = 0;
  while (!readFailed && !writeFailed) {
    const std::int32_t n = FileRead(in, chunk.get(), kChunk);
    if (n < 0) readFailed = true;
    if (n <= 0) break;
    writeFailed = !disk::WriteAll(out, chunk.get(), n);
  }
  std::string reason;
  if (writeFailed) reason = Reason("cannot be written");
  if (!FileClose(out) && !writeFailed) {
    writeFailed = true;
    reason = Reason("cannot be written");
  }
  if (in != nullptr) FileClose(in);
  if (!readFailed && !writeFailed) return {};
  if (!writeFailed) reason = "the log cannot be read";
  FileShorten(side.c_str(), before);
  return shown + ": " + reason;
}

}  // namespace

LogFile::LogFile(const char* name) {
  fileName = HeapCopy(name);
  damaged = false;
  if (const FileHandle created = FileOpen(fileName, FileMode::kAppend)) FileClose(created);
  const Scan scan = CountRecords(fileName);
  count = scan.records;
  // What follows the last complete record goes, so that later records come
  // right after it and read back. Only an append that never finished is
  // dropped; anything else is kept aside first, and where it cannot be,
  // the file stays as it is and nothing is appended after the damage. A
  // file that could not be read is left alone, and takes nothing either:
  // its end may be a torn record, after which no record would read back.
  bool cut = false;
  if (scan.stop == Scan::kUnreadable) {
    damaged = true;
    std::fprintf(stderr,
                 "%s: cannot be read after record %d (%s): the log is left as it is "
                 "and takes no new records\n",
                 fileName, static_cast<int>(count), scan.reason.c_str());
  }
  if (scan.stop == Scan::kCutShort) {
    const std::optional<std::string> rest = Tail(fileName, scan.end, kLongestRecord);
    cut = rest && IsUnfinishedRecord(*rest);
  }
  if (!cut && (scan.stop == Scan::kCutShort || scan.stop == Scan::kDamaged)) {
    const std::string failure = SaveRest(fileName, scan.end);
    cut = failure.empty();
    if (!cut) {
      damaged = true;
      std::fprintf(stderr,
                   "%s: damaged after record %d, and the rest cannot be saved "
                   "(%s): the log is left as it is and takes no new records\n",
                   fileName, static_cast<int>(count), failure.c_str());
    }
  }
  if (cut) FileShorten(fileName, scan.end);
  lock = NewSemaphore(kResourceSemaphore, 1, 0, "logObjSem");
  appending = std::make_unique<disk::Out>();
}

LogFile::~LogFile() {
  delete[] fileName;
  FreeSemaphore(&lock);
}

void LogFile::Append(const LogEntry& entry) {
  if (damaged) return;
  WaitSemaphore(lock);
  const std::int64_t before = std::max<std::int64_t>(FileSize(fileName), 0);
  disk::Out& out = *appending;
  out.Open(fileName, FileMode::kAppend);
  if (out.IsOpen()) {
    out << entry;
    out.Close();
    if (!out.fail()) {
      ++count;
    } else {
      // Part of a record would garble every record after it.
      FileShorten(fileName, before);
    }
  }
  SignalSemaphore(lock);
}

void LogFile::ReadAll(LogEntry* entries, std::int32_t capacity) {
  WaitSemaphore(lock);
  {
    // The stream reader's rules and reads, on the bytes at hand.
    record::FileSource in(fileName, record::FileSource::kStreamChunk);
    const std::int32_t n = std::min(count, capacity);
    for (std::int32_t i = 0; i < n; ++i) RecordReader::Read(in, entries[i]);
  }
  SignalSemaphore(lock);
}

std::int32_t LogFile::Count() const { return count; }

bool LogFile::Damaged() const { return damaged; }

void LogFile::Clear() {
  if (damaged) return;
  WaitSemaphore(lock);
  disk::Out out(fileName, FileMode::kTruncate);
  if (out.IsOpen()) count = 0;
  out.Close();
  SignalSemaphore(lock);
}
