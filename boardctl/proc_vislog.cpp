/*
 * Waits for one-letter commands in a mailbox and lists or clears the shared log in its own window.
 * Unlike the other tasks it writes no start record.
 */
#include "proc_vislog.h"

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/windows.h"

ProcVisLog::ProcVisLog(MailboxHandle& mailbox, LogFile* log)
    : mailbox(mailbox), log(log) {}

void ProcVisLog::Run() {
  WindowHandle window = WindowOpen(42, 2, 74, 19, 500, 7, " LOG: ");
  WindowPutChar(window, 12);
  for (;;) {
    MailboxGet(mailbox, &command);
    if (command == 'n') {
      WindowPutChar(window, 12);
      WindowPrintf(window, "Nulstillet\n");
      log->Clear();
    } else if (command == 'v') {
      WindowPutChar(window, 12);
      const std::int32_t n = log->Count();
      // An empty log leaves the window blank and needs no array.
      if (n <= 0) continue;
      LogEntry* entries = new LogEntry[n];
      // Another task may append between Count and ReadAll: fill no more
      // than the array holds.
      log->ReadAll(entries, n);
      for (std::int32_t i = 0; i < n; ++i) {
        // The length must include the terminating NUL, since the copy is printed as a C string.
        char* text = new char[entries[i].TextLength()];
        entries[i].CopyText(text);
        WindowPrintf(window, "%s", text);  // never taken as a format
        WindowPrintf(window, "\n");
        delete[] text;
      }
      delete[] entries;
    } else {
      WindowPrintf(window, "Forkert kommando\n");
    }
  }
}
