/*
 * Converts between the bytes of a log file and its records, each a text line followed by its
 * stamp, one number to a line. RecordBytes writes that form and ReadBackRecords reads it,
 * accepting just the bytes that RecordBytes would write again. RecordEnds and RecordTexts instead
 * read through LogEntry's own stream operator, each into a copy of one shared scratch entry.
 */
#include "scenario/log_records.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "eventlog/log_entry.h"
#include "eventlog/record_format.h"
#include "sim/machine.h"

namespace scenario {

namespace {

constexpr std::size_t kFields = 8;  // year, month, weekday, day, h, min, s, ms

// Gives 0 for Sunday to 6 for Saturday. Both conversions work in UTC, so the host's time zone
// cannot shift the day: 2024-03-01 gives 5, a Friday.
int DayOfWeek(const host::ClockTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  const std::time_t at = ::timegm(&tm);
  ::gmtime_r(&at, &tm);
  return tm.tm_wday;
}

// The whole line has to be the number: "12x", a leading space or a value too big for an int fails.
bool Number(const std::string& line, int* value) {
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), *value);
  return !line.empty() && ec == std::errc() && end == line.data() + line.size();
}

// Texts a scenario carries as they are; others would change on the way
// through YAML's escapes.
bool PlainText(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// An entry is stamped as it is made, by a board's clock; reading one into
// it sets the stamp again.
const LogEntry& ScratchEntry() {
  static const LogEntry scratch = [] {
    const sim::Machine board;
    return LogEntry();
  }();
  return scratch;
}

}  // namespace

// Gives the offset just past each record. One whose reading runs into the end of the bytes is left
// out here, though RecordTexts keeps it.
std::vector<std::size_t> RecordEnds(const std::string& bytes) {
  std::vector<std::size_t> ends;
  std::istringstream in(bytes);
  LogEntry entry(ScratchEntry());
  while (in >> entry && !in.eof()) ends.push_back(static_cast<std::size_t>(in.tellg()));
  return ends;
}

std::vector<std::string> RecordTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  std::istringstream in(bytes);
  LogEntry entry(ScratchEntry());
  while (in >> entry) {
    // The length is taken to include a closing byte, which pop_back drops.
    std::string text(static_cast<std::size_t>(entry.TextLength()), '\0');
    entry.CopyText(text.data());
    text.pop_back();
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string ClockText(const host::ClockTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string RecordBytes(const StampedRecord& record) {
  const host::ClockTime& t = record.stamp;
  std::string out = record.text + "\r\n";
  // The weekday is worked out from the date, and the milliseconds are 0 because a stamp has none.
  for (int field : {t.year, t.month, DayOfWeek(t), t.day, t.hour, t.minute, t.second, 0}) {
    out += std::to_string(field) + "\r\n";
  }
  return out;
}

std::optional<std::vector<StampedRecord>> ReadBackRecords(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", from);
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(bytes.substr(from, end - from));
    from = end + 2;
  }
  // Empty input passes and gives an empty list, not a failure.
  if (lines.size() % (1 + kFields) != 0) return std::nullopt;
  std::vector<StampedRecord> records;
  std::string again;
  for (std::size_t i = 0; i < lines.size(); i += 1 + kFields) {
    int f[kFields];
    for (std::size_t k = 0; k < kFields; ++k) {
      if (!Number(lines[i + 1 + k], &f[k])) return std::nullopt;
    }
    if (!PlainText(lines[i])) return std::nullopt;
    // Skips f[2], the weekday, and f[7], the milliseconds, which the stamp cannot hold; the
    // comparison at the end checks them.
    StampedRecord record{lines[i], {f[0], f[1], f[3], f[4], f[5], f[6]}};
    if (!host::ParseClock(ClockText(record.stamp))) return std::nullopt;
    again += RecordBytes(record);
    records.push_back(std::move(record));
  }
  // Catches what parsing lets by: a wrong weekday, milliseconds other than 0, or a month written
  // "03" where RecordBytes writes "3".
  if (again != bytes) return std::nullopt;
  return records;
}

}  // namespace scenario
