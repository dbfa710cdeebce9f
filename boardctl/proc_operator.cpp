/*
 * Turns typed letters into log records and messages to the other tasks. Each round of Run shows
 * the menu, reads one letter and builds a record from it, then either opens a submenu, posts the
 * letter to the log viewer's mailbox or signals the main task, which ends the program.
 */
#include "proc_operator.h"

#include <cstring>

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/keyboard.h"
#include "platform/windows.h"
#include "tasking/console.h"

namespace {
constexpr const char kRecordPrefix[] = "Kommando indtastet: ";
constexpr int kPrefixLength = sizeof kRecordPrefix - 1;  // 20

void ShowLedMenu(WindowHandle window) {
  WindowPutChar(window, 12);
  WindowPrintf(window, "LED:\nn: toggle nr n [0-7]\na toggle all\nx exit\nIndtast kommando:");
}
}  // namespace

ProcOperator::ProcOperator(MailboxHandle& ledMailbox, MailboxHandle& visMailbox,
                           SemaphoreHandle& stopSemaphore, LogFile* log)
    : ledMailbox(ledMailbox),
      visMailbox(visMailbox),
      stopSemaphore(stopSemaphore),
      log(log) {
  LogEntry start("Process Operator startet");
  log->Append(start);
}

void ProcOperator::Run() {
  char input[2];
  char record[256];
  std::strcpy(record, kRecordPrefix);
  WindowHandle window = WindowOpen(5, 2, 36, 9, 500, 13, " Operator: ");
  SetInputRoutine(KeyboardGetKey);

  for (;;) {
    WindowPutChar(window, 12);
    WindowPrintf(window, "h: HELP\nl: LED\nv: VIS\nn: NULSTIL\nx: EXIT\nIndtast kommando: ");
    WindowGets(window, input, 2);
    // The strcat below needs a terminated string, whatever the input call left here.
    input[1] = '\0';
    // Cuts the record back to its prefix; without this the letters of earlier rounds would pile up
    // behind it.
    record[kPrefixLength] = '\0';
    std::strcat(record, input);
    LogEntry entry(record);

    switch (input[0]) {
      case 'h':
        log->Append(entry);
        ShowHelpPrompt(window, input);
        break;
      case 'l':
        log->Append(entry);
        RunLedMenu(window, input, ledMailbox, ShowLedMenu);
        break;
      case 'v':
      case 'n':
        log->Append(entry);
        MailboxPut(visMailbox, &input[0]);
        break;
      case 'x':
        log->Append(entry);
        SignalSemaphore(stopSemaphore);
        break;
      default:
        WindowPrintf(window, "Ugyldig kommando!");
        break;
    }
  }
}
