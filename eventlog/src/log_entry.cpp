/*
 * Keeps a text and its time stamp together and writes either into a buffer the caller supplies. A
 * caller asks for the length first, which includes the terminator, and then copies. The text is a
 * heap block from HeapCopy, which is why assignment and destruction release it with delete[].
 */
#include "eventlog/log_entry.h"

#include <cstdio>
#include <cstring>

#include "heap_text.h"

// The stamp is taken before the text is allocated, so it is the moment the
// caller asked for, not the moment the copy was done.
LogEntry::LogEntry() {
  GetLocalTime(&stamp);
  text = HeapCopy("");
}

LogEntry::LogEntry(const char* source) {
  GetLocalTime(&stamp);
  text = HeapCopy(source);
}

LogEntry::LogEntry(const LogEntry& other)
    : text(HeapCopy(other.text)), stamp(other.stamp) {}

LogEntry& LogEntry::operator=(const LogEntry& other) {
  if (&other != this) {
    // Copied before the old text is released, so a failed allocation leaves this entry unchanged.
    char* copy = HeapCopy(other.text);
    delete[] text;
    text = copy;
    stamp = other.stamp;
  }
  return *this;
}

LogEntry::~LogEntry() { delete[] text; }

char* LogEntry::CopyText(char* buffer) const {
  std::memcpy(buffer, text, static_cast<std::size_t>(TextLength()));
  return buffer;
}

std::int32_t LogEntry::TextLength() const {
  return static_cast<std::int32_t>(std::strlen(text) + 1);
}

int LogEntry::FormatTime(char (&scratch)[kTimeTextMax]) const {
  return std::snprintf(scratch, sizeof scratch,
                       "%2.2d.%2.2d.%4.4d-%2.2d:%2.2d:%2.2d", stamp.wDay,
                       stamp.wMonth, stamp.wYear, stamp.wHour, stamp.wMinute,
                       stamp.wSecond);
}

char* LogEntry::TimeText(char* buffer) const {
  char scratch[kTimeTextMax];
  // The call in the size argument fills scratch before the copy starts. An ordinary date gives 19
  // characters, so 20 bytes are copied.
  std::memcpy(buffer, scratch,
              static_cast<std::size_t>(FormatTime(scratch)) + 1);
  return buffer;
}

std::int32_t LogEntry::TimeTextLength() const {
  char scratch[kTimeTextMax];
  return FormatTime(scratch) + 1;
}
