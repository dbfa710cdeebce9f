// One record of the event log: a text and the local time it was made at.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "platform/clock.h"

class LogEntry {
 public:
  // Stamped now, with the empty text.
  LogEntry();
  // Stamped now, with a copy of source.
  explicit LogEntry(const char* source);
  // Copies keep the source's stamp; no new time is taken.
  LogEntry(const LogEntry& other);
  LogEntry& operator=(const LogEntry& other);
  ~LogEntry();

  // buffer must hold TextLength() bytes.
  char* CopyText(char* buffer) const;
  // Characters plus the terminator.
  std::int32_t TextLength() const;
  // "dd.mm.yyyy-hh:mm:ss"; buffer must hold TimeTextLength() bytes.
  char* TimeText(char* buffer) const;
  std::int32_t TimeTextLength() const;

 private:
  // Five digits in each of the six fields, the separators and the terminator.
  static constexpr int kTimeTextMax = 36;
  int FormatTime(char (&scratch)[kTimeTextMax]) const;

  // The record format reads and writes both fields directly.
  friend std::ostream& operator<<(std::ostream& out, const LogEntry& entry);
  friend std::istream& operator>>(std::istream& in, LogEntry& entry);
  friend struct RecordReader;

  char* text;  // owned, never null
  SYSTEMTIME stamp;
};
