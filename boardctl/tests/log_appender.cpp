// A test program for the crash test: counts the log at start-up and shows
// the count, then, after a second, appends numbered records for ever. Record
// n reads "Post n " and then n % 90 letters, so each text says where in the
// log it belongs.
#include <cstdio>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/platform.h"

int ProgramMain() {
  KernelInit(3);
  SetTickInterval(10000);
  LogFile* log = new LogFile("logfil.txt");
  WindowHandle window = WindowOpen(0, 0, 79, 4, 500, 7, " Appender: ");
  WindowPrintf(window, "Antal: %d\n", static_cast<int>(log->Count()));
  DelayTicks(100);
  for (;;) {
    const int n = log->Count();
    char text[100];
    int length = std::snprintf(text, sizeof text, "Post %d ", n);
    for (int i = 0; i < n % 90 && length < 98; ++i) text[length++] = static_cast<char>('a' + i % 26);
    text[length] = '\0';
    log->Append(LogEntry(text));
    DelayTicks(1);
  }
}
