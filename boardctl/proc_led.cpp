/*
 * Logs its start while being constructed; Run, on the task itself, opens the window and hands
 * mailbox and LEDs to RunLedLoop.
 */
#include "proc_led.h"

#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/windows.h"
#include "tasking/device_tasks.h"

ProcLed::ProcLed(MailboxHandle& mailbox, LedPort* leds, LogFile* log)
    : mailbox(mailbox), leds(leds), log(log) {
  LogEntry start("Process LED startet");
  log->Append(start);
}

void ProcLed::Run() {
  WindowHandle window = WindowOpen(5, 15, 36, 17, 500, 7, " LEDs: ");
  RunLedLoop(window, mailbox, *leds);
}
