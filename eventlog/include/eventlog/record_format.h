// The log file's record: nine lines, each ending in CR LF: the text, then
// wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds as
// unsigned decimal numbers.
//
// Streams should be opened in binary mode: the writer puts CR LF itself, and
// the reader takes CR LF or a lone LF as a line end.
#pragma once

#include <iosfwd>

#include "eventlog/log_entry.h"

// Flushes at every line end, so each line is in the file before the next one
// is formatted.
std::ostream& operator<<(std::ostream& out, const LogEntry& entry);

// Texts are read back up to 98 characters and numbers from 0 to 65535; past
// either limit the stream fails. A failed stream leaves the entry with the
// empty text and its stamp unchanged.
std::istream& operator>>(std::istream& in, LogEntry& entry);
