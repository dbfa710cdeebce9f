// The event log in one text file, shared by all tasks under the resource
// semaphore "logObjSem". Nothing of the file is cached: every operation
// opens the file, works and closes it before it lets go of the lock.
#pragma once

#include <cstdint>
#include <memory>

#include "eventlog/log_entry.h"
#include "platform/kernel.h"

namespace disk {
class Out;
}

class LogFile {
 public:
  // Creates the file if it is missing and counts its complete records, up
  // to the first that cannot be read. What follows them is cut off, so that
  // later records follow the last complete one: the start of a record that
  // an append never finished is dropped; anything else is first appended to
  // the file of the same name with the extension ".bad". If it cannot be
  // kept there, the file stays as it is, standard error is told, and the
  // log takes no records. Call from a task, before other tasks use the log.
  explicit LogFile(const char* name);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Counts the entry only when the whole record reached the file; a record
  // that could not be written whole is taken out again.
  void Append(const LogEntry& entry);
  // Reads the first Count() records, but never more than capacity, into
  // entries[0] on. Entries that cannot be read get the empty text and keep
  // their stamps.
  void ReadAll(LogEntry* entries, std::int32_t capacity);
  // Takes no lock: the value may be stale by the time the caller acts on it.
  std::int32_t Count() const;
  // True when damage could not be kept aside: Append and Clear do nothing.
  bool Damaged() const;
  // Empties the file. If it cannot be emptied the count stays as it was.
  void Clear();

 private:
  char* fileName;
  std::int32_t count;
  SemaphoreHandle lock;
  bool damaged;
  // The stream each append writes through, opened and closed each time.
  std::unique_ptr<disk::Out> appending;
};
