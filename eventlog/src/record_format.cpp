#include "eventlog/record_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ios>
#include <ostream>
#include <streambuf>

#include "record_reader.h"

namespace {

// Straight to the buffer under the record's one sentry, where the stream's
// write and flush take one each; a line is whole in it when it is synced.
bool PutLine(std::streambuf& buffer, const char* bytes, std::streamsize size) {
  return buffer.sputn(bytes, size) == size && buffer.pubsync() != -1;
}

bool PutRecord(std::streambuf& buffer, const char* text, const SYSTEMTIME& t) {
  const auto length = static_cast<std::streamsize>(std::strlen(text));
  if (buffer.sputn(text, length) != length || !PutLine(buffer, "\r\n", 2)) return false;
  for (std::uint16_t field : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds}) {
    // to_chars: no locale can slip a digit separator into the file.
    char line[8];
    char* end = std::to_chars(line, line + 5, field).ptr;
    *end++ = '\r';
    *end++ = '\n';
    if (!PutLine(buffer, line, end - line)) return false;
  }
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
  const std::ostream::sentry ready(out);
  if (!ready) return out;
  bool put = false;
  // As in the stream's own output: what the buffer throws makes the stream
  // bad, and goes on only if the stream is to throw when bad.
  try {
    put = PutRecord(*out.rdbuf(), entry.text, entry.stamp);
  } catch (...) {
    try {
      out.setstate(std::ios::badbit);
    } catch (const std::ios::failure&) {
    }
    if (out.exceptions() & std::ios::badbit) throw;
    return out;
  }
  if (!put) out.setstate(std::ios::badbit);
  return out;
}

std::istream& operator>>(std::istream& in, LogEntry& entry) {
  record::StreamSource source(in);
  RecordReader::Read(source, entry);
  return in;
}
