/*
 * Logs its start in the constructor, before the task is spawned; Run then opens the window and
 * leaves the counter to RunFrequencyLoop.
 */
#include "proc_frekvens.h"

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/windows.h"
#include "tasking/device_tasks.h"

ProcFrekvens::ProcFrekvens(Counter8254* counter, Ppi8255* ppi, LogFile* log)
    : counter(counter), ppi(ppi), log(log) {
  LogEntry start("Process Frekvens startet");
  log->Append(start);
}

void ProcFrekvens::Run() {
  WindowHandle window = WindowOpen(42, 21, 74, 23, 500, 7, " Frekvens: ");
  RunFrequencyLoop(window, *counter, "%d kHz");
}
