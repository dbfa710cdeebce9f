#include "eventlog/record_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "record_reader.h"

namespace {

void EndLine(std::ostream& out) {
  out.write("\r\n", 2);
  out.flush();
}

// to_chars: no locale can slip a digit separator into the file.
void WriteNumber(std::ostream& out, std::uint16_t value) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.write(digits, end - digits);
  EndLine(out);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
  out.write(entry.text, static_cast<std::streamsize>(std::strlen(entry.text)));
  EndLine(out);
  const SYSTEMTIME& t = entry.stamp;
  for (std::uint16_t field : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds}) {
    WriteNumber(out, field);
  }
  return out;
}

std::istream& operator>>(std::istream& in, LogEntry& entry) {
  record::StreamSource source(in);
  RecordReader::Read(source, entry);
  return in;
}
