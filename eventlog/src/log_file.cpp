#include "eventlog/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  std::ifstream in(name, kRead);
  std::string bytes(limit + 1, '\0');
  in.seekg(offset);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > limit) return {};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Appends the file's bytes from offset on to the file "<stem>.bad" beside
// it. Empty if every one of them got there, else why not; what did get
// there is taken out again.
std::string SaveRest(const char* name, std::int64_t offset) {
  std::filesystem::path side(name);
  side.replace_extension(".bad");
  std::error_code sizeError;
  const std::uintmax_t before = std::filesystem::exists(side, sizeError)
                                    ? std::filesystem::file_size(side, sizeError)
                                    : 0;
  std::string reason;
  try {
    std::ifstream in(name, kRead);
    in.seekg(offset);
    errno = 0;
    std::ofstream out(side, kAppend);
    if (!out.is_open()) {
      reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
      return side.filename().string() + ": " + reason;
    }
    constexpr std::streamsize kChunk = 1 << 16;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    errno = 0;
    while (in && out) {
      in.read(chunk.get(), kChunk);
      out.write(chunk.get(), in.gcount());
    }
    out.close();
    if (in.eof() && !in.bad() && !out.fail()) return {};
    reason = out.fail() ? (errno != 0 ? std::strerror(errno) : "cannot be written")
                        : "the log cannot be read";
  } catch (...) {
    reason = "cannot be written";
  }
  if (!sizeError) {
    std::error_code ignored;
    std::filesystem::resize_file(side, before, ignored);
  }
  return side.filename().string() + ": " + reason;
}

}  // namespace

LogFile::LogFile(const char* name) {
  fileName = HeapCopy(name);
  damaged = false;
  std::ofstream(fileName, kAppend).close();
  const Scan scan = CountRecords(fileName);
  count = scan.records;
  // What follows the last complete record goes, so that later records come
  // right after it and read back. Only an append that never finished is
  // dropped; anything else is kept aside first, and where it cannot be,
  // the file stays as it is and nothing is appended after the damage. A
  // file that could not be read is left alone.
  bool cut = false;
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
  if (damaged) return;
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

bool LogFile::Damaged() const { return damaged; }

void LogFile::Clear() {
  if (damaged) return;
  WaitSemaphore(lock);
  std::ofstream out(fileName, kTruncate);
  if (out.is_open()) count = 0;
  out.close();
  SignalSemaphore(lock);
}
