// Arbitrary bytes as a log file: the record reader, the counting scan and
// ReadAll must take any of them without a crash, a hang or a stray access,
// and the log must stay consistent with what it reads back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "eventlog/record_format.h"
#include "log_folder.h"

namespace {

using fuzzlog::Check;
using fuzzlog::logName;
using fuzzlog::sideName;

std::string Contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
// The shortest record: an empty line and eight one-digit numbers.
constexpr std::uintmax_t kShortestRecord = 17;

void Exercise(const std::string& bytes) {
  // The reader straight on the bytes, as the scan and ReadAll use it.
  {
    std::istringstream in(bytes, std::ios::binary);
    LogEntry entry;
    std::size_t records = 0;
    while (in >> entry) ++records;
    Check(records * kShortestRecord <= bytes.size());
    Check(entry.TextLength() >= 1 && entry.TextLength() <= 99);
  }

  LogFile log(logName.c_str());
  const std::int32_t count = log.Count();
  const std::uintmax_t size = std::filesystem::file_size(logName);
  Check(count >= 0);
  Check(size <= bytes.size());
  // The start of the file stays; a cut-off rest is either an unfinished
  // record, dropped, or kept whole beside the log.
  {
    const std::string kept = Contents(logName);
    const std::string aside = Contents(sideName);
    Check(bytes.compare(0, kept.size(), kept) == 0);
    Check(aside.empty() || kept + aside == bytes);
  }
  Check(static_cast<std::uintmax_t>(count) * kShortestRecord <= size);

  // One entry past the count and a capacity one short of it.
  std::vector<LogEntry> entries(static_cast<std::size_t>(count) + 1,
                                LogEntry("unread"));
  log.ReadAll(entries.data(), count > 0 ? count - 1 : 0);
  Check(count == 0 ||
        entries[static_cast<std::size_t>(count) - 1].TextLength() == 7);
  log.ReadAll(entries.data(), count + 1);
  Check(entries[static_cast<std::size_t>(count)].TextLength() == 7);
  for (const LogEntry& entry : entries) {
    char text[100];
    Check(entry.TextLength() <= 99);
    entry.CopyText(text);
    char time[36];
    Check(entry.TimeTextLength() <= 36);
    entry.TimeText(time);
  }

  // After the scan a new record must follow the last complete one, and a
  // fresh count finds it.
  log.Append(LogEntry("efter"));
  Check(log.Count() == count + 1);
  LogFile again(logName.c_str());
  Check(again.Count() == count + 1);
  std::vector<LogEntry> all(static_cast<std::size_t>(count) + 1);
  again.ReadAll(all.data(), count + 1);
  char text[100];
  all.back().CopyText(text);
  Check(std::string(text) == "efter");
  log.Clear();
  Check(log.Count() == 0 && std::filesystem::file_size(logName) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzlog::MakeFolder("record-reader-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzzlog::RunOnLog(std::string(reinterpret_cast<const char*>(data), size), Exercise);
  return 0;
}
