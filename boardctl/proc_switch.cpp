#include "proc_switch.h"

#include "board/button_irq.h"
#include "eventlog/log_entry.h"
#include "eventlog/log_file.h"
#include "platform/windows.h"
#include "tasking/device_tasks.h"

ProcSwitch::ProcSwitch(SemaphoreHandle& buttonSemaphore, SwitchPort* switches,
                       LogFile* log)
    : buttonSemaphore(buttonSemaphore),
      // Presses count from here on, before the task exists.
      button(new ButtonIrq(5, &buttonSemaphore)),
      switches(switches),
      log(log) {
  LogEntry start("Process Switch startet");
  log->Append(start);
}

void ProcSwitch::Run() {
  WindowHandle window = WindowOpen(5, 11, 36, 13, 500, 7, " SWITCH: ");
  // One entry for the task's life: every refresh record has its stamp.
  LogEntry refresh("Switch bliver opdateret");
  RunSwitchLoop(window, buttonSemaphore, *switches, log, &refresh);
}
